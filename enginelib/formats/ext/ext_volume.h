// The geometry of an ext2/ext3/ext4 filesystem: its superblock, checked
// against the image that holds it, and where each block group keeps its
// inode table.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::ext {

inline constexpr UInt32 kRootInode = 2;

// Incompatible features this reader knows about.
inline constexpr UInt32 kIncompatCompression = 0x1;
inline constexpr UInt32 kIncompatFileType = 0x2;
inline constexpr UInt32 kIncompatJournalDevice = 0x8;
inline constexpr UInt32 kIncompatMetaGroups = 0x10;
inline constexpr UInt32 kIncompat64Bit = 0x80;
inline constexpr UInt32 kIncompatInlineData = 0x8000;

struct Volume {
    UInt32 blockSize = 0;
    // The unit of allocation: a block, or with bigalloc a cluster of them.
    UInt64 clusterSize = 0;
    UInt64 blocksCount = 0;
    // Blocks the image really holds (a truncated image holds fewer).
    UInt64 imageBlocks = 0;
    UInt32 inodesCount = 0;
    UInt32 inodesPerGroup = 0;
    UInt32 inodeSize = 0;
    UInt32 incompatible = 0;
    // Directory entries carry the file's type, and a one-byte name length.
    bool entriesHaveType = false;
    // With metadata_csum: the seed of every metadata checksum.
    std::optional<UInt32> checksumSeed;
    // Each group's inode table (its first block; 0 where the group's
    // descriptor could not be read).
    std::vector<UInt64> inodeTables;

    UInt64 byteOffset(UInt64 block) const { return block * blockSize; }
    // The block lies on the filesystem and inside the image.
    bool holdsBlocks(UInt64 first, UInt64 count) const {
        const UInt64 end = blocksCount < imageBlocks ? blocksCount : imageBlocks;
        return first != 0 && first < end && count <= end - first;
    }
};

// Reads and checks the superblock and the group descriptors. S_OK; S_FALSE
// when the image is not an ext filesystem this reader can list (a bad or
// forged superblock, an external journal, an unknown incompatible
// feature); or the stream's failure.
HRESULT readVolume(BoundedReader& reader, Volume& volume);

}  // namespace enginelib::ext
