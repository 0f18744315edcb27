// The block tables ("mish") of a UDIF image's partitions, merged into one
// map of the disk: which chunk holds each range of sectors, and how.
#pragma once

#include <vector>

#include "enginelib/formats/vdisk/dmg_property_list.h"
#include "enginelib/formats/vdisk/dmg_trailer.h"

namespace enginelib::vdisk {

// The most a compressed chunk may decode to: it is decoded whole into
// memory (the tools write chunks of 1 MiB at most).
constexpr UInt64 kMaxDmgChunkSize = UInt64{16} << 20;

struct DmgChunk {
    UInt32 kind = 0;
    // The disk's bytes the chunk holds.
    UInt64 start = 0;
    UInt64 length = 0;
    // Where its stored bytes are in the file, and how many (raw and
    // compressed chunks only).
    UInt64 fileOffset = 0;
    UInt64 storedSize = 0;
};

struct DmgDiskMap {
    // Data chunks in disk order, none overlapping; the ranges between them
    // and zero-fill chunks read as zeros and are not listed.
    std::vector<DmgChunk> chunks;
    UInt64 diskSize = 0;
};

// Builds the map from every partition's table. False when a table is not
// one, a chunk lies outside its partition or overlaps another, stored data
// lies outside the data fork, a compressed chunk is larger than
// kMaxDmgChunkSize, or the disk is empty or larger than kMaxDiskSize.
bool buildDmgDiskMap(const std::vector<BlockTableBlob>& tables, const DmgTrailer& trailer, DmgDiskMap& map);

}  // namespace enginelib::vdisk
