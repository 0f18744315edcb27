// LZX as WIM images compress their chunks: each chunk on its own (the
// window is the chunk), blocks of the verbatim, aligned-offset or
// uncompressed kind, and the x86 call translation undone over every chunk
// with the fixed file size WIM writers use.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "enginelib/formats/wim/huffman_table.h"
#include "platform/win_types.h"

namespace enginelib::wim {

class LzxDecoder {
public:
    // A decoder for chunks of `chunkSize` bytes; none when LZX has no
    // window for that size (a power of two from 32 KiB to 2 MiB).
    static std::optional<LzxDecoder> forChunkSize(UInt32 chunkSize);

    // Decodes `input` into exactly `outSize` bytes (at most the chunk size)
    // at `out`, which has kMatchSlack bytes more room. False when damaged.
    bool decode(const Byte* input, std::size_t inSize, Byte* out, std::size_t outSize);

private:
    static constexpr std::size_t kMaxMainSymbols = 256 + 8 * 50;
    static constexpr std::size_t kLengthSymbols = 249;

    LzxDecoder(UInt32 windowSize, unsigned positionSlots)
        : m_windowSize(windowSize), m_positionSlots(positionSlots) {}

    UInt32 m_windowSize;
    unsigned m_positionSlots;
    std::array<Byte, kMaxMainSymbols> m_mainLengths{};
    std::array<Byte, kLengthSymbols> m_lengthLengths{};
    HuffmanTable m_main;
    HuffmanTable m_length;
    HuffmanTable m_aligned;
    HuffmanTable m_pretree;

    class ChunkDecoding;
};

}  // namespace enginelib::wim
