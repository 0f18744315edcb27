// Where a file's data lies: its logical blocks as runs of contiguous
// physical blocks, in logical order, from an extent tree (ext4) or from a
// block map of direct and indirect pointers (ext2/ext3). Blocks no run
// covers are holes.
#pragma once

#include <functional>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/ext/ext_inode.h"

namespace enginelib::ext {

struct BlockRun {
    UInt64 logical = 0;
    UInt64 physical = 0;
    UInt64 count = 0;
    // An extent allocated but never written: it reads as zeros.
    bool initialized = true;
};

// Sees each run; anything but ok() ends the walk with that outcome.
using RunSink = std::function<ItemOutcome(const BlockRun& run)>;

// The largest size the inode's mapping can address: 2^32 blocks for an
// extent tree (or inline data), what the twelve direct and three indirect
// pointers reach for a block map.
UInt64 largestMappedSize(const Volume& volume, const Inode& inode);

// Hands `sink` the runs of `inode` below logical block `blockLimit`, in
// ascending logical order, each lying on the image. A damaged map (a bad
// extent header, a tree too deep or looping, runs out of order or past
// the image, more mapped blocks than the image has) ends with kDataError.
ItemOutcome forEachRun(const Volume& volume, BoundedReader& reader, const Inode& inode, UInt64 blockLimit,
                       const RunSink& sink);

}  // namespace enginelib::ext
