// A FAT12/16/32 volume's boot sector (its BIOS parameter block): where the
// tables, the root folder and the clusters lie, and which FAT it is.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/fat/cluster_chain.h"

namespace enginelib::fat {

struct FatGeometry {
    // 12, 16 or 32, by the cluster count, as FAT draws the lines between them.
    int entryBits = 0;
    UInt64 fatOffset = 0;
    UInt64 fatBytes = 0;
    // FAT12/16: the root folder's fixed region.
    UInt64 rootOffset = 0;
    UInt64 rootBytes = 0;
    // FAT32: the root folder's first cluster.
    UInt32 rootCluster = 0;
    ClusterHeap heap;
};

// Reads the boot sector at the start of `image`: S_OK, S_FALSE when it is
// not a FAT volume's or states a geometry no volume has, or the stream's
// failure.
HRESULT readFatBootSector(BoundedReader& image, FatGeometry& geometry);

}  // namespace enginelib::fat
