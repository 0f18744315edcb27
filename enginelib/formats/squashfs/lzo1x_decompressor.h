// LZO1X decompression (the bitstream of every LZO1X compression level),
// written from the public description of the format. Every read of the
// input and every write or back-reference into the output is checked, so
// that damaged or hostile data ends in a refusal, never outside a buffer.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib {

// Decodes the LZO1X stream `input` into `output`, which holds `capacity`
// bytes. True, with the decoded size in `produced`, when the stream is
// valid, ends with its end marker exactly where `input` ends, and fits.
bool decompressLzo1x(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                     std::size_t& produced);

}  // namespace enginelib
