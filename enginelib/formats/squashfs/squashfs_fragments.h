// The fragment table: where each fragment block (the packed tails of small
// files) is and how it is stored. The table's entries sit in metadata
// blocks, whose offsets the superblock's fragment table lists.
#pragma once

#include <vector>

#include "enginelib/formats/squashfs/squashfs_metadata.h"
#include "enginelib/formats/squashfs/squashfs_superblock.h"

namespace enginelib::squashfs {

// A data or fragment block's size word: the size stored, and a bit set
// when the block is stored as it is.
inline constexpr UInt32 kBlockStoredFlag = 1u << 24;
inline constexpr UInt32 kBlockSizeMask = kBlockStoredFlag - 1;

struct FragmentBlock {
    UInt64 start = 0;
    UInt32 sizeWord = 0;
};

class FragmentTable {
public:
    // Reads the list of the table's metadata blocks. S_FALSE when it does
    // not fit in the image.
    HRESULT open(BoundedReader& reader, const Superblock& superblock);

    UInt32 count() const { return m_count; }

    // S_OK with fragment `index`'s block, checked to lie inside the image
    // and be no larger than a block; S_FALSE when it does not.
    HRESULT lookUp(MetadataReader& metadata, const Superblock& superblock, UInt32 index, FragmentBlock& block) const;

private:
    std::vector<UInt64> m_blocks;
    UInt32 m_count = 0;
};

}  // namespace enginelib::squashfs
