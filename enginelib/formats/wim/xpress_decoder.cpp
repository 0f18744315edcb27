/*
 * Rebuilds one chunk: the leading 256 bytes become a Huffman table, then a loop decodes symbols
 * until outSize bytes exist. Symbols below 256 are literals; the others copy a match from output
 * already written. Bit reads and raw length bytes share one input position, so the reader rewinds
 * before such bytes and refills after them.
 */
#include "enginelib/formats/wim/xpress_decoder.h"

#include <array>

#include "enginelib/formats/wim/match_copy.h"
#include "enginelib/formats/wim/word_bit_reader.h"

namespace enginelib::wim {
namespace {

constexpr std::size_t kSymbols = 512;
constexpr std::size_t kTableBytes = kSymbols / 2;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kTableBits = 11;
constexpr std::size_t kMinMatch = 3;

}  // namespace

bool XpressDecoder::decode(const Byte* input, std::size_t inSize, Byte* out, std::size_t outSize) {
    if (inSize < kTableBytes || outSize > kMaxChunk) {
        return false;
    }
    std::array<Byte, kSymbols> lengths{};
    for (std::size_t index = 0; index < kTableBytes; ++index) {
        // The low nibble comes first: 0x53 gives symbol 0 length 3 and symbol 1 length 5.
        lengths[2 * index] = input[index] & 0x0F;
        lengths[2 * index + 1] = input[index] >> 4;
    }
    if (!m_table.build(lengths.data(), kSymbols, kMaxCodeLength, kTableBits)) {
        return false;
    }
    const HuffmanTable::View table = m_table.view();
    WordBitReader bits(input + kTableBytes, inSize - kTableBytes);
    std::size_t at = 0;
    while (at < outSize) {
        unsigned length = 0;
        const UInt32 symbol = table.decode(bits.window(), length);
        if (length == 0) {
            return false;
        }
        bits.consume(length);
        bits.refill();
        if (symbol < 256) {
            out[at++] = static_cast<Byte>(symbol);
            continue;
        }
        // Symbol 0x123 means length 3 + 3 = 6 and two offset bits, so offsets 4 to 7.
        std::size_t matchLength = symbol & 0x0F;
        const unsigned offsetBits = (symbol >> 4) & 0x0F;
        if (matchLength == 15) {
            // Longer lengths are bytes placed where the next word would be
            // read if only the window's current word were held.
            bits.rewindTo(16 + bits.bitCount() % 16);
            if (bits.bytesLeft() < 1) {
                return false;
            }
            matchLength = bits.position()[0];
            bits.skipBytes(1);
            if (matchLength == 255) {
                if (bits.bytesLeft() < 2) {
                    return false;
                }
                matchLength = le16(bits.position());
                bits.skipBytes(2);
                // The 16-bit value is the whole length before kMinMatch, so 15 comes off to cancel
                // the addition below; a smaller value would wrap.
                if (matchLength < 15) {
                    return false;
                }
                matchLength -= 15;
            }
            matchLength += 15;
            bits.refill();
        }
        matchLength += kMinMatch;
        const std::size_t offset = (std::size_t{1} << offsetBits) + bits.read(offsetBits);
        // A match may not start before the output or run past its end; at never exceeds outSize,
        // so the subtraction cannot wrap.
        if (offset > at || matchLength > outSize - at) {
            return false;
        }
        copyMatch(out + at, offset, matchLength);
        at += matchLength;
    }
    return true;
}

}  // namespace enginelib::wim
