// LZH (LHA, LArc, PMarc) archives, read through liblhasa: every method it
// decodes (-lh0- to -lh7- but -lh2-/-lh3-, -lhx-, -lz4-, -lz5-, -lzs-,
// -pm0- to -pm2-), header levels 0 to 3 and the variants written on
// MS-DOS, Unix, Amiga, MorphOS, OS-9, Atari and classic Mac OS. Each
// item's data is checked against the CRC its header states.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeLzhReader();

}  // namespace enginelib
