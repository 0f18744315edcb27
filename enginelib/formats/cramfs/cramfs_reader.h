// CramFS images (the compressed read-only filesystem of embedded boot
// images), in either byte order: files, folders, symbolic links and special
// files, each data block a zlib stream. CramFS keeps no times.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeCramfsReader();

}  // namespace enginelib
