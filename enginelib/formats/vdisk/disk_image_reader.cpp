#include "enginelib/formats/vdisk/disk_image_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/output_writes.h"

namespace enginelib::vdisk {
namespace {

// Partition tables, tried in turn: a GPT disk also carries a protective MBR.
constexpr std::array<Byte, 2> kPartitionTableIds{0xCB, 0xDB};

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
    DiskImageReader(DiskImageOpener openDisk, PartitionReaderFactory partitionReaders)
        : m_openDisk(openDisk), m_partitionReaders(partitionReaders) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        if (const HRESULT status = m_openDisk(input, size, m_disk); status != S_OK) {
            return status;
        }
        for (const Byte id : kPartitionTableIds) {
            std::unique_ptr<FormatReader> table = m_partitionReaders(id);
            if (!table) {
                continue;
            }
            const HRESULT status = table->open(*m_disk.get(), m_disk->size(), password);
            if (status == S_OK) {
                m_partitions = std::move(table);
                return S_OK;
            }
            // A table whose sectors are damaged or cannot be decoded is no
            // table: the disk is still offered whole.
            if (status != S_FALSE && status != kCorruptImage && status != kUnsupportedCompression) {
                return status;
            }
        }
        Item disk;
        disk.path = u"disk.img";
        disk.isRegularFile = true;
        disk.size = m_disk->size();
        m_items.push_back(std::move(disk));
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_partitions ? m_partitions->items() : m_items; }

    // Decoders read the disk made at open, which reads `input`.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override {
        if (m_partitions) {
            return std::make_unique<PartitionDecoder>(m_partitions->newDecoder(*m_disk.get()));
        }
        return std::make_unique<WholeDiskDecoder>(*m_disk.get());
    }

private:
    const DiskImageOpener m_openDisk;
    const PartitionReaderFactory m_partitionReaders;
    ComPtr<VirtualDisk> m_disk;
    std::unique_ptr<FormatReader> m_partitions;
    std::vector<Item> m_items;
};

}  // namespace

std::unique_ptr<FormatReader> makeDiskImageReader(DiskImageOpener openDisk, PartitionReaderFactory partitionReaders) {
    return std::make_unique<DiskImageReader>(openDisk, partitionReaders);
}

}  // namespace enginelib::vdisk
