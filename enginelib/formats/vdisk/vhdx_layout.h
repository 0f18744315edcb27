// The structures of a VHDX image that say where the disk is: the active one
// of the two headers, the region table (where the block allocation table and
// the metadata lie), and the metadata items the disk's geometry comes from.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib::vdisk {

struct VhdxLayout {
    UInt64 tableOffset = 0;
    // The table's length in the file, in bytes.
    UInt64 tableLength = 0;
    UInt64 blockSize = 0;
    UInt64 diskSize = 0;
    UInt64 logicalSectorSize = 0;
};

// S_OK and `layout` set for an image that can be read alone: a valid header
// (the one with the higher sequence number when both are), a region table
// naming the table and the metadata, and metadata with a plausible block
// size, disk size (at most kMaxDiskSize) and sector size. S_FALSE for
// anything else: no signature, checksums that fail, a differencing image
// (its parent is not here), a log still to replay, a region or metadata
// item marked required that is not known. Otherwise the stream's failure.
HRESULT readVhdxLayout(BoundedReader& reader, VhdxLayout& layout);

}  // namespace enginelib::vdisk
