// PKWARE's shrinking (zip method 1): LZW with codes of 9 to 13 bits, a
// control code (256) that widens the codes or clears, in part, the table
// (every string no other string extends is forgotten, its code free again).
#pragma once

#include "enginelib/codecs/common/codec_stream.h"

namespace enginelib::codecs {

// Decodes shrunk data from `source` into `sink`: all of it, or `size`
// bytes, whichever ends first (more than `size` is damage). Throws
// std::bad_alloc only.
CodecStatus unshrink(ChunkSource& source, ChunkSink& sink, UInt64 size);

}  // namespace enginelib::codecs
