#include "enginelib/formats/vdisk/disk_image_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/output_writes.h"

namespace enginelib::vdisk {
namespace {

// What a disk may hold is tried in turn: a GPT (which also carries a
// protective MBR), a volume without a partition table (whose boot sector
// the MBR rules might take for a table), then an MBR.
constexpr Byte kGptId = 0xCB;
constexpr Byte kMbrId = 0xDB;

constexpr std::size_t kChunk = 1 << 20;

// What a read of the disk that met damage or an unknown compression makes
// of the item reading it.
Int32 itemResultOf(HRESULT status) {
    return status == kUnsupportedCompression ? engine::kUnsupportedMethod : engine::kDataError;
}

// Decodes the whole disk, unallocated ranges straight to zeros.
class WholeDiskDecoder final : public ItemDecoder {
public:
    explicit WholeDiskDecoder(VirtualDisk& disk) : m_disk(disk) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        m_buffer.resize(kChunk);
        UInt64 offset = 0;
        while (offset < m_disk.size()) {
            UInt64 zeros = 0;
            HRESULT status = m_disk.zerosAt(offset, zeros);
            if (status == S_OK && zeros > 0) {
                if (out != nullptr && (status = writeZeros(*out, zeros)) != S_OK) {
                    return ItemOutcome::streamFailure(status);
                }
                offset += zeros;
                continue;
            }
            const auto chunk = static_cast<std::size_t>(std::min<UInt64>(kChunk, m_disk.size() - offset));
            if (status == S_OK) {
                status = m_disk.readAt(offset, m_buffer.data(), chunk);
            }
            if (status == kCorruptImage || status == kUnsupportedCompression) {
                return ItemOutcome::of(itemResultOf(status));
            }
            if (status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
            if (out != nullptr) {
                if (const HRESULT written = writeAll(*out, m_buffer.data(), chunk); written != S_OK) {
                    return ItemOutcome::streamFailure(written);
                }
            }
            offset += chunk;
        }
        return ItemOutcome::ok();
    }

private:
    VirtualDisk& m_disk;
    std::vector<Byte> m_buffer;
};

// A partition's decoder reads the disk, whose damaged clusters or tables
// fail that partition's data, not the whole extraction.
class PartitionDecoder final : public ItemDecoder {
public:
    explicit PartitionDecoder(std::unique_ptr<ItemDecoder> inner) : m_inner(std::move(inner)) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest& password) override {
        const ItemOutcome outcome = m_inner->decode(index, out, password);
        if (outcome.failure() == kCorruptImage || outcome.failure() == kUnsupportedCompression) {
            return ItemOutcome::of(itemResultOf(outcome.failure()));
        }
        return outcome;
    }

    bool reusable() const override { return m_inner->reusable(); }

private:
    const std::unique_ptr<ItemDecoder> m_inner;
};

class DiskImageReader final : public FormatReader {
public:
    DiskImageReader(DiskImageOpener openDisk, PartitionReaderFactory partitionReaders,
                    VolumeReaderFactory volumeReader)
        : m_openDisk(openDisk), m_partitionReaders(partitionReaders), m_volumeReader(volumeReader) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        if (const HRESULT status = m_openDisk(input, size, m_disk); status != S_OK) {
            return status;
        }
        HRESULT status = openLayer(m_partitionReaders(kGptId), password);
        if (status == S_FALSE) {
            status = openLayer(m_volumeReader(), password);
        }
        if (status == S_FALSE) {
            status = openLayer(m_partitionReaders(kMbrId), password);
        }
        if (status != S_FALSE) {
            return status;
        }
        Item disk;
        disk.path = u"disk.img";
        disk.isRegularFile = true;
        disk.size = m_disk->size();
        m_items.push_back(std::move(disk));
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_layer ? m_layer->items() : m_items; }

    // Decoders read the disk made at open, which reads `input`.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override {
        if (m_layer) {
            return std::make_unique<PartitionDecoder>(m_layer->newDecoder(*m_disk.get()));
        }
        return std::make_unique<WholeDiskDecoder>(*m_disk.get());
    }

private:
    // Opens `reader` over the disk's contents and keeps it when it opens.
    // A layer whose sectors are damaged or cannot be decoded is no layer:
    // the disk is still offered whole (S_FALSE).
    HRESULT openLayer(std::unique_ptr<FormatReader> reader, PasswordRequest& password) {
        if (!reader) {
            return S_FALSE;
        }
        const HRESULT status = reader->open(*m_disk.get(), m_disk->size(), password);
        if (status == S_OK) {
            m_layer = std::move(reader);
        }
        return status == kCorruptImage || status == kUnsupportedCompression ? S_FALSE : status;
    }

    const DiskImageOpener m_openDisk;
    const PartitionReaderFactory m_partitionReaders;
    const VolumeReaderFactory m_volumeReader;
    ComPtr<VirtualDisk> m_disk;
    // The partition table or volume the disk holds, when one opened.
    std::unique_ptr<FormatReader> m_layer;
    std::vector<Item> m_items;
};

}  // namespace

std::unique_ptr<FormatReader> makeDiskImageReader(DiskImageOpener openDisk, PartitionReaderFactory partitionReaders,
                                                  VolumeReaderFactory volumeReader) {
    return std::make_unique<DiskImageReader>(openDisk, partitionReaders, volumeReader);
}

}  // namespace enginelib::vdisk
