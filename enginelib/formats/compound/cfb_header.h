// The header of a compound file (the container of .msi, .doc, .xls, .msg):
// sector sizes, where the allocation tables and the directory begin, and
// the first 109 places of the allocation table's own sectors.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::compound {

// Sector numbers with a meaning of their own.
inline constexpr UInt32 kLastRegularSector = 0xFFFFFFFA;
inline constexpr UInt32 kEndOfChain = 0xFFFFFFFE;
inline constexpr UInt32 kFreeSector = 0xFFFFFFFF;

struct CfbHeader {
    UInt32 sectorShift = 9;      // 512 or 4096 bytes
    UInt32 miniSectorShift = 6;  // 64 bytes
    UInt32 fatSectorCount = 0;
    UInt32 firstDirectorySector = kEndOfChain;
    UInt32 miniStreamCutoff = 4096;
    UInt32 firstMiniFatSector = kEndOfChain;
    UInt32 firstDifatSector = kEndOfChain;
    UInt32 difatSectorCount = 0;
    // The allocation table's sectors that the header itself lists.
    std::vector<UInt32> headerDifat;

    UInt32 sectorSize() const { return 1u << sectorShift; }
    UInt32 miniSectorSize() const { return 1u << miniSectorShift; }
    // Version 3 files keep 32-bit stream sizes; the high half may be junk.
    bool sizesAre32Bit() const { return sectorShift == 9; }
    // Sector n lies right after the header, which takes one sector.
    UInt64 offsetOf(UInt32 sector) const { return (UInt64{sector} + 1) << sectorShift; }
};

// True when the bytes start with the compound file signature.
bool hasCfbSignature(const Byte* bytes, std::size_t size);

// S_OK with the header, S_FALSE when the bytes hold none (or one whose
// sector sizes no writer uses), or the stream's failure.
HRESULT readCfbHeader(BoundedReader& file, CfbHeader& header);

}  // namespace enginelib::compound
