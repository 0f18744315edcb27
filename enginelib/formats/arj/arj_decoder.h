// ARJ's compressed methods: 1 to 3 (LZ77 over a 26 KiB window, coded with
// Huffman codes sent per block, as LHA does) and 4 (the fast method, with
// lengths and distances in a simple variable-length code).
#pragma once

#include <functional>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/arj/arj_packed_input.h"

namespace enginelib::arj {

// Takes each piece of decoded data; a failure (not S_OK) ends decoding.
using DecodedSink = std::function<HRESULT(const Byte* data, std::size_t size)>;

// Decodes `originalSize` bytes of `method` (1 to 4) from `input` into
// `sink`. kDataError when the packed data is not valid or runs out first;
// a sink's or the stream's failure ends the call (streamFailure).
ItemOutcome decodeCompressed(Byte method, PackedInput& input, UInt64 originalSize, const DecodedSink& sink);

}  // namespace enginelib::arj
