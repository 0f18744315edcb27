// Single compressed streams read by a codec library of their own (zstd, lz4
// frames, lzip): the stream's one item is everything it decodes to, every
// frame or member of it, checked against the checksums the stream carries.
// Like the other bare streams, the item has no name and states no size.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeZstdReader();
std::unique_ptr<FormatReader> makeLz4Reader();
std::unique_ptr<FormatReader> makeLzipReader();

}  // namespace enginelib
