/*
 * Presents a disk image as an archive. VirtualDiskReader opens the image through the supplied
 * opener, then offers the resulting disk to the partition table readers in turn. If one accepts
 * it, items and decoders come from that reader; otherwise the disk is listed as a single file,
 * which WholeDiskDecoder writes out extent by extent. open has to succeed before newDecoder is
 * used, as the decoders work on the disk it stored.
 */
#include "enginelib/formats/vdisk/virtual_disk_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/guard_reader.h"
#include "enginelib/core/output_writes.h"

namespace enginelib::vdisk {
namespace {

// The partition tables a disk may hold, the more specific first: a GPT
// disk also carries a protective MBR.
constexpr std::array<Byte, 2> kPartitionTableIds{0xCB, 0xDB};

constexpr std::size_t kChunk = 256 * 1024;

// Writes the whole disk: stored extents copied from the file, unallocated
// ones as zeros without reading anything.
class WholeDiskDecoder final : public ItemDecoder {
public:
    explicit WholeDiskDecoder(const ComPtr<VirtualDisk>& disk) : m_disk(disk) {}

    // Goes through the disk from offset 0, each extent beginning where the last one ended, so
    // extents must not be empty or the loop would not advance. Damage is reported in the outcome's
    // result, stream failures in its failure field. With a null `out` stored data is still read,
    // which tests it, and nothing is written.
    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        UInt64 offset = 0;
        while (offset < m_disk->size()) {
            const DiskExtent extent = m_disk->extentAt(offset);
            ItemOutcome outcome;
            switch (extent.kind) {
                case DiskExtent::Kind::Missing:
                    return {engine::kDataError, S_OK};
                case DiskExtent::Kind::Zeros:
                    outcome.failure = out != nullptr ? writeZeros(*out, extent.length) : S_OK;
                    break;
                case DiskExtent::Kind::Data:
                    outcome = copy(extent, out);
                    break;
            }
            if (outcome.result != engine::kOK || outcome.failure != S_OK) {
                return outcome;
            }
            offset += extent.length;
        }
        return {};
    }

private:
    ItemOutcome copy(const DiskExtent& extent, ISequentialOutStream* out) {
        // One buffer serves all data extents, which go through it in pieces: 600 KiB is copied as
        // 256, 256 and 88 KiB.
        m_buffer.resize(kChunk);
        GuardReader reader(m_disk->file(), m_disk->fileSize());
        for (UInt64 done = 0; done < extent.length;) {
            const auto count = static_cast<std::size_t>(std::min<UInt64>(kChunk, extent.length - done));
            const HRESULT status = reader.readAt(extent.fileOffset + done, m_buffer.data(), count);
            // S_FALSE from the reader counts as damaged data, while other failures are passed on
            // as the stream's own.
            if (status == S_FALSE) {
                return {engine::kDataError, S_OK};
            }
            if (status != S_OK) {
                return {engine::kOK, status};
            }
            if (out != nullptr) {
                if (const HRESULT written = writeAll(*out, m_buffer.data(), count); written != S_OK) {
                    return {engine::kOK, written};
                }
            }
            done += count;
        }
        return {};
    }

    const ComPtr<VirtualDisk> m_disk;
    std::vector<Byte> m_buffer;
};

class VirtualDiskReader final : public FormatReader {
public:
    VirtualDiskReader(DiskImageOpener openImage, PartitionReaderFactory makeTableReader)
        : m_openImage(openImage), m_makeTableReader(makeTableReader) {}

    // S_FALSE from a table reader means only that the disk has no such table, so the next is
    // tried; any other failure ends the open. m_table is set only once a reader has accepted the
    // disk, which is how items and newDecoder know which case applies.
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        if (const HRESULT status = m_openImage(input, size, m_disk); status != S_OK) {
            return status;
        }
        for (const Byte id : kPartitionTableIds) {
            std::unique_ptr<FormatReader> table = m_makeTableReader(id);
            // The factory may have no reader for an id; that table is then skipped.
            if (!table) {
                continue;
            }
            const HRESULT status = table->open(*m_disk.get(), m_disk->size(), password);
            if (status == S_OK) {
                m_table = std::move(table);
                return S_OK;
            }
            if (status != S_FALSE) {
                return status;
            }
        }
        Item disk;
        disk.path = u"disk.img";
        disk.isRegularFile = true;
        disk.size = m_disk->size();
        m_wholeDisk.push_back(disk);
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_table ? m_table->items() : m_wholeDisk; }

    // Both kinds of decoder read the disk made at open, over `input`.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override {
        if (m_table) {
            return m_table->newDecoder(*m_disk.get());
        }
        return std::make_unique<WholeDiskDecoder>(m_disk);
    }

private:
    const DiskImageOpener m_openImage;
    const PartitionReaderFactory m_makeTableReader;
    // Declared before m_table and therefore destroyed after it, so the disk's reference outlasts
    // the table reader opened on it.
    ComPtr<VirtualDisk> m_disk;
    std::unique_ptr<FormatReader> m_table;
    std::vector<Item> m_wholeDisk;
};

}  // namespace

std::unique_ptr<FormatReader> makeVirtualDiskReader(DiskImageOpener openImage, PartitionReaderFactory makeTableReader) {
    return std::make_unique<VirtualDiskReader>(openImage, makeTableReader);
}

}  // namespace enginelib::vdisk
