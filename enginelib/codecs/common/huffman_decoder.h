// A canonical prefix code read from an LSB-first bit stream, as deflate
// and Deflate64 store theirs (and implode, with its codes inverted): codes
// of up to kFastBits bits are decoded by one table look-up, longer ones
// bit by bit from the code's counts.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "enginelib/codecs/common/lsb_bit_reader.h"

namespace enginelib::codecs {

class HuffmanDecoder {
public:
    static constexpr int kMaxBits = 16;  // deflate's go to 15, imploding's to 16
    static constexpr int kFastBits = 10;

    // How the code's bits appear in the stream: each code's first bit
    // first (deflate), or the same with every bit inverted (implode).
    enum class Bits { kPlain, kInverted };

    // Whether the codes may leave part of the code space unused.
    enum class Space { kFull, kPartial };

    // Builds the code of `lengths` (0: no code) for symbols 0..count-1.
    // False when the lengths over-fill the code space, or (kFull) leave it
    // partly empty while there is more than one code (an empty or
    // one-code table is allowed: deflate writes such distance codes). An
    // unused code met in the data is damage either way.
    bool build(const Byte* lengths, std::size_t count, Bits bits = Bits::kPlain, Space space = Space::kFull);

    // The next symbol; a code that was not assigned is damage.
    int decode(LsbBitReader& in) const {
        in.fill(kMaxBits);
        const UInt16 entry = m_fast[in.peek(kFastBits)];
        if (entry != 0) {
            in.drop(entry & 0xF);
            return entry >> 4;
        }
        return decodeLong(in);
    }

private:
    int decodeLong(LsbBitReader& in) const;

    // Symbol << 4 | length for codes of up to kFastBits; 0 elsewhere.
    std::array<UInt16, 1u << kFastBits> m_fast{};
    std::array<UInt16, kMaxBits + 1> m_counts{};
    std::vector<UInt16> m_symbols;  // by length, then by symbol
    UInt32 m_invert = 0;            // all ones when the bits are inverted
};

}  // namespace enginelib::codecs
