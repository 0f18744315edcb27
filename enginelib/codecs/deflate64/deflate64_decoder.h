// Deflate64 ("enhanced deflate", zip method 9): deflate with a 64 KiB
// window, length code 285 standing for 3 plus 16 extra bits (up to 65538)
// and distance codes 30 and 31 reaching to 65536 back.
#pragma once

#include "enginelib/codecs/common/codec_stream.h"

namespace enginelib::codecs {

// Decodes one Deflate64 stream from `source` into `sink`, to the end of
// its last block; input after that is left unread. More than `limit`
// bytes of output is damage. Throws std::bad_alloc only (before any
// output).
CodecStatus inflate64(ChunkSource& source, ChunkSink& sink, UInt64 limit);

}  // namespace enginelib::codecs
