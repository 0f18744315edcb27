// The NTFS boot sector: the volume's geometry and where its master file
// table starts.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib::ntfs {

struct Geometry {
    UInt32 sectorSize = 0;
    UInt32 clusterSize = 0;
    UInt32 fileRecordSize = 0;
    UInt32 indexRecordSize = 0;
    UInt64 totalSectors = 0;
    UInt64 mftCluster = 0;
};

// True when the first sector's bytes are an NTFS boot sector with a
// geometry this reader can use.
bool isNtfsBootSector(const Byte* sector, std::size_t size);

// Reads the boot sector at the start of `volume`. S_FALSE when it is not
// NTFS's, or states an impossible geometry.
HRESULT readGeometry(BoundedReader& volume, Geometry& geometry);

}  // namespace enginelib::ntfs
