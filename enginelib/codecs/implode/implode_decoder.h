// PKWARE's imploding (zip method 6): LZ77 over a 4 KiB or 8 KiB window,
// literals and match lengths and distances coded by Shannon-Fano trees
// sent at the start (two trees, or three when literals are coded too).
#pragma once

#include "enginelib/codecs/common/codec_stream.h"

namespace enginelib::codecs {

struct ImplodeParameters {
    bool largeWindow = false;     // 8 KiB (general purpose flag bit 1)
    bool literalTree = false;     // three trees (bit 2)
};

// Decodes `size` bytes of imploded data from `source` into `sink`. The
// data has no end of its own: `size` ends it. Throws std::bad_alloc only.
CodecStatus explode(ChunkSource& source, ChunkSink& sink, UInt64 size, ImplodeParameters parameters);

}  // namespace enginelib::codecs
