// MS-DOS compressed files (Mslz): SZDD, its QBasic variant, and KWAJ with
// each of its methods, read through libmspack. One item: a KWAJ file names
// it when its header keeps the name; SZDD keeps only the name's last
// character, so its item has no name. The decoded length must be the one
// the header states, since neither format has a checksum.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeMslzReader();

}  // namespace enginelib
