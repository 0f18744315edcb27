// PKWARE's reducing (zip methods 2 to 5, compression factors 1 to 4):
// bytes coded against the byte before them by the follower sets sent at
// the start, and the bytes so decoded read as a simple LZ77 stream in
// which DLE (144) starts a match of a length and a distance whose bits the
// factor divides.
#pragma once

#include "enginelib/codecs/common/codec_stream.h"

namespace enginelib::codecs {

// Decodes `size` bytes reduced with `factor` (1 to 4) from `source` into
// `sink`; `size` ends the data. Throws std::bad_alloc only.
CodecStatus unreduce(ChunkSource& source, ChunkSink& sink, UInt64 size, int factor);

}  // namespace enginelib::codecs
