// A virtual disk stored as equal blocks, each either somewhere in the image
// file or not allocated (zeros): dynamic VHDs and VDIs.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/formats/vdisk/extent_disk.h"

namespace enginelib::vdisk {

class BlockTableDisk final : public ExtentDisk {
public:
    // `blocks[i]` is where the data of block i starts in the file, or
    // nothing when it is not allocated; it covers the whole disk.
    BlockTableDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize, UInt64 blockSize,
                   std::vector<std::optional<UInt64>> blocks);

    HRESULT extentAt(UInt64 offset, DiskExtent& extent) override;

private:
    const UInt64 m_blockSize;
    const std::vector<std::optional<UInt64>> m_blocks;
};

}  // namespace enginelib::vdisk
