// An exFAT volume's main boot sector: where the allocation table, the
// cluster heap and the root folder lie.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/fat/cluster_chain.h"

namespace enginelib::exfat {

struct ExFatGeometry {
    UInt64 fatOffset = 0;
    UInt64 fatBytes = 0;
    UInt32 rootCluster = 0;
    fat::ClusterHeap heap;
};

// True when `sector` (512 bytes) is an exFAT boot sector: its name, the
// zeros where FAT keeps its parameters, and fields in their ranges.
bool isExFatBootSector(const Byte* sector);

// Reads the boot sector at the start of `image`: S_OK, S_FALSE when it is
// not an exFAT volume's or states a geometry no volume has, or the
// stream's failure.
HRESULT readExFatBootSector(BoundedReader& image, ExFatGeometry& geometry);

}  // namespace enginelib::exfat
