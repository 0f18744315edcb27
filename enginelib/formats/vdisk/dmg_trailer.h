// The trailer that ends every UDIF disk image (.dmg): where the image keeps
// its data fork and the XML property list describing the disk. A .dmg's
// data starts with whatever its first chunk holds (often a bzip2 or xz
// stream), so the trailer is the one sign of the format.
#pragma once

#include <array>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::vdisk {

constexpr std::size_t kDmgTrailerSize = 512;

struct DmgTrailer {
    UInt64 dataForkOffset = 0;
    UInt64 dataForkLength = 0;
    UInt64 xmlOffset = 0;
    UInt64 xmlLength = 0;
    // CRC-32 of the data fork, when the image records one.
    bool hasDataForkCrc = false;
    UInt32 dataForkCrc = 0;
};

// Reads the trailer in the file's last 512 bytes: S_OK when it is one whose
// magic, version and size match and whose data fork and property list lie
// inside the file before it, S_FALSE otherwise, or the stream's failure.
HRESULT readDmgTrailer(BoundedReader& reader, DmgTrailer& trailer);

// True when the file ends in a valid UDIF trailer.
bool isDmgByTrailer(BoundedReader& reader);

}  // namespace enginelib::vdisk
