// Where an installer's data block is in a file, and whether the installer's
// checksum holds. The block starts the file, or follows the installer's
// program at a 512-byte boundary; the CRC-32 that ends the block covers the
// file from byte 512 (past the program's first headers) to itself, so only
// a block that follows its program can be checked.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib::nsis {

// S_OK: the first header is at `start`. S_FALSE: none within reach.
HRESULT findBlock(BoundedReader& reader, UInt64& start);

enum class Checksum { kGood, kBad, kUnchecked };

// The block at `start` checked against its CRC-32 (S_OK), or the stream's
// failure.
HRESULT checkInstaller(BoundedReader& reader, UInt64 start, Checksum& checksum);

}  // namespace enginelib::nsis
