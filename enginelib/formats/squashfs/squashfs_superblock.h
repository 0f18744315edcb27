// The SquashFS 4.0 superblock: where each table lies, checked against the
// image before anything trusts it.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "platform/win_types.h"

namespace enginelib::squashfs {

inline constexpr UInt32 kMinBlockSize = 4096;
inline constexpr UInt32 kMaxBlockSize = 1u << 20;
// A table offset that says "this table is absent".
inline constexpr UInt64 kNoTable = ~UInt64{0};

struct Superblock {
    UInt32 inodeCount = 0;
    UInt32 blockSize = 0;
    UInt32 fragmentCount = 0;
    UInt16 compressor = 0;
    UInt16 flags = 0;
    UInt64 rootInode = 0;
    UInt64 bytesUsed = 0;
    UInt64 inodeTable = 0;
    UInt64 directoryTable = 0;
    UInt64 fragmentTable = kNoTable;
};

// S_OK with `superblock` filled; S_FALSE when the image is not SquashFS 4.0
// in little-endian order (the only one its writers have produced since
// 2009), or when its tables do not fit in the image; otherwise the
// stream's failure.
HRESULT readSuperblock(BoundedReader& reader, Superblock& superblock);

}  // namespace enginelib::squashfs
