/*
 * Opens a VHDX file as a virtual disk. readVhdxLayout supplies the checked geometry, from which
 * openVhdxImage works out how many table entries the disk needs and reads them in one go. blockOf
 * decodes the payload entries once, at open, so VhdxDisk answers extentAt by plain indexing. A bad
 * entry does not stop the image from opening: it becomes an Invalid block, reported as Missing
 * when an extent there is asked for.
 */
#include "enginelib/formats/vdisk/vhdx_image.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/extent_disk.h"
#include "enginelib/formats/vdisk/vhdx_layout.h"

namespace enginelib::vdisk {
namespace {

constexpr UInt64 kMiB = UInt64{1} << 20;
constexpr std::size_t kEntrySize = 8;

// Payload block states; the others (1 undefined, 2 zero, 3 unmapped, 0 not
// present) read as zeros.
constexpr UInt64 kStateMask = 7;
constexpr UInt64 kFullyPresent = 6;
// One bit per state: shifting right by the state and testing bit 0 gives 1 for states 0 to 3 and 0
// for the rest.
constexpr UInt64 kZerosStates = 0b1111;  // states 0 to 3

// One block of the disk as its table entry has it.
struct Block {
    enum class Kind { Zeros, Data, Invalid } kind;
    UInt64 fileOffset;
};

// The low bits carry the state and the bits from 20 up the file offset, already in bytes: entry
// 0x500006 is state 6 with its data at 0x500000.
Block blockOf(UInt64 entry) {
    const UInt64 state = entry & kStateMask;
    if (state == kFullyPresent) {
        // The first MiB holds the headers and region tables.
        const UInt64 offset = entry & ~(kMiB - 1);
        return offset >= kMiB ? Block{Block::Kind::Data, offset} : Block{Block::Kind::Invalid, 0};
    }
    // Partially present blocks take sectors from a parent; states 4 and 5
    // are not defined.
    return ((kZerosStates >> state) & 1) != 0 ? Block{Block::Kind::Zeros, 0} : Block{Block::Kind::Invalid, 0};
}

class VhdxDisk final : public ExtentDisk {
public:
    VhdxDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize, UInt64 blockSize, std::vector<Block> blocks)
        : ExtentDisk(file, fileSize, diskSize), m_blockSize(blockSize), m_blocks(std::move(blocks)) {}

    // Needs offset below size(), or the subtraction wraps and the index can pass the last block.
    // The extent stops at the end of the block or of the disk, whichever is nearer: with 1 MiB
    // blocks, offset 0x180000 is 0x80000 into block 1 and yields at most 0x80000 bytes.
    HRESULT extentAt(UInt64 offset, DiskExtent& extent) override {
        const UInt64 within = offset % m_blockSize;
        const UInt64 length = std::min(m_blockSize - within, size() - offset);
        const Block& block = m_blocks[static_cast<std::size_t>(offset / m_blockSize)];
        switch (block.kind) {
            case Block::Kind::Zeros:
                extent = {DiskExtent::Kind::Zeros, 0, length};
                break;
            case Block::Kind::Data:
                extent = storedAt(block.fileOffset + within, length);
                break;
            case Block::Kind::Invalid:
                extent = {DiskExtent::Kind::Missing, 0, length};
                break;
        }
        return S_OK;
    }

private:
    const UInt64 m_blockSize;
    const std::vector<Block> m_blocks;
};

}  // namespace

HRESULT openVhdxImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    VhdxLayout layout;
    if (const HRESULT status = readVhdxLayout(reader, layout); status != S_OK) {
        return status;
    }
    // After every `chunkRatio` payload entries comes one sector bitmap entry.
    const UInt64 chunkRatio = (UInt64{1} << 23) * layout.logicalSectorSize / layout.blockSize;
    const UInt64 blockCount = (layout.diskSize + layout.blockSize - 1) / layout.blockSize;
    // Taking one from blockCount leaves out a bitmap entry that would follow the last payload
    // entry: at a ratio of 4096, 4096 blocks need 4096 entries and 4097 need 4098.
    const UInt64 entries = blockCount + (blockCount - 1) / chunkRatio;
    if (entries > layout.tableLength / kEntrySize) {
        return S_FALSE;
    }
    std::vector<Byte> table(static_cast<std::size_t>(entries * kEntrySize));
    if (const HRESULT status = reader.readAt(layout.tableOffset, table.data(), table.size()); status != S_OK) {
        return status;
    }
    std::vector<Block> blocks;
    blocks.reserve(static_cast<std::size_t>(blockCount));
    for (UInt64 i = 0; i < blockCount; ++i) {
        // Adding i / chunkRatio steps over the bitmap entries: at a ratio of 4096, block 4095 is
        // entry 4095 and block 4096 is entry 4097.
        blocks.push_back(blockOf(le64(table.data() + (i + i / chunkRatio) * kEntrySize)));
    }
    disk = ComPtr<VirtualDisk>(new VhdxDisk(file, fileSize, layout.diskSize, layout.blockSize, std::move(blocks)));
    return S_OK;
}

}  // namespace enginelib::vdisk
