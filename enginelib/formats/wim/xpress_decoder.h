// XPRESS with Huffman coding, as WIM images compress their chunks: a table
// of 512 code lengths (four bits each), then literals and matches whose
// codes and extra bits come as 16-bit words, and whose long lengths come
// as bytes between those words.
#pragma once

#include <cstddef>

#include "enginelib/formats/wim/huffman_table.h"
#include "platform/win_types.h"

namespace enginelib::wim {

class XpressDecoder {
public:
    // Largest chunk one code table serves.
    static constexpr std::size_t kMaxChunk = 65536;

    // Decodes `input` into exactly `outSize` bytes at `out`, which has
    // kMatchSlack bytes more room. False when the data is damaged.
    bool decode(const Byte* input, std::size_t inSize, Byte* out, std::size_t outSize);

private:
    HuffmanTable m_table;
};

}  // namespace enginelib::wim
