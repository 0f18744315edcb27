// Single compressed streams read by a codec library of their own (zstd, lz4
// frames, lzip, Lzma86): the stream's one item is everything it decodes to, every
// frame or member of it, checked against the checksums the stream carries.
// Like the other bare streams, the item has no name and states no size.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeZstdReader();
std::unique_ptr<FormatReader> makeLz4Reader();
std::unique_ptr<FormatReader> makeLzipReader();
// LZMA behind a header that states the decoded size (the item's size),
// with or without the x86 branch filter.
std::unique_ptr<FormatReader> makeLzma86Reader();

}  // namespace enginelib
