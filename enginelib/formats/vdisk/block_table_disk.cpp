/*
 * Finds where a disk offset's bytes lie by dividing it by the block size and looking the quotient
 * up in the block table.
 */
#include "enginelib/formats/vdisk/block_table_disk.h"

#include <algorithm>

namespace enginelib::vdisk {

BlockTableDisk::BlockTableDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize, UInt64 blockSize,
                               std::vector<std::optional<UInt64>> blocks)
    : ExtentDisk(file, fileSize, diskSize), m_blockSize(blockSize), m_blocks(std::move(blocks)) {}

HRESULT BlockTableDisk::extentAt(UInt64 offset, DiskExtent& extent) {
    const UInt64 index = offset / m_blockSize;
    const UInt64 within = offset % m_blockSize;
    // The run ends with its block or with the disk, whichever comes first, since the last block
    // may reach past the disk's end.
    const UInt64 length = std::min(m_blockSize - within, size() - offset);
    const std::optional<UInt64>& start = m_blocks[static_cast<std::size_t>(index)];
    extent = start ? storedAt(*start + within, length) : DiskExtent{DiskExtent::Kind::Zeros, 0, length};
    return S_OK;
}

}  // namespace enginelib::vdisk
