/*
 * Builds the lookup tables of a canonical Huffman code and decodes the codes too long for the main
 * table. build() counts the symbols of each length, checks completeness, then hands out codes by
 * length and, within a length, by symbol; decode() reads m_table and turns to decodeLong() for
 * entries marked kLong. After build() returns false the members no longer belong to one code, so
 * nothing may be decoded until a later build() succeeds or single() is called.
 */
#include "enginelib/formats/arj/arj_huffman.h"

namespace enginelib::arj {

bool HuffmanCode::build(const Byte* lengths, unsigned count) {
    m_lengths.assign(lengths, lengths + count);
    m_countOf.fill(0);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > kMaxLength) {
            return false;
        }
        ++m_countOf[lengths[symbol]];
    }
    m_countOf[0] = 0;
    UInt32 space = 0;
    for (unsigned length = 1; length <= kMaxLength; ++length) {
        space += m_countOf[length] << (kMaxLength - length);
    }
    // Each code takes a share of 65536: lengths 1, 2, 2 give 32768 + 16384 + 16384, which is
    // complete. Completeness also means that the loop below fills the whole table.
    if (space != 1u << kMaxLength) {
        return false;
    }
    UInt32 code = 0;
    UInt32 index = 0;
    for (unsigned length = 1; length <= kMaxLength; ++length) {
        m_firstCode[length] = code;
        m_firstIndex[length] = index;
        code = (code + m_countOf[length]) << 1;
        index += m_countOf[length];
    }
    m_sorted.assign(index, 0);
    std::array<UInt32, kMaxLength + 1> nextCode = m_firstCode;
    std::array<UInt32, kMaxLength + 1> nextIndex = m_firstIndex;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) {
            continue;
        }
        m_sorted[nextIndex[length]++] = static_cast<UInt16>(symbol);
        const UInt32 symbolCode = nextCode[length]++;
        if (length <= kTableBits) {
            const unsigned spread = kTableBits - length;
            // A short code owns all entries that begin with it: code 2 of length 2 fills 512 to
            // 767.
            const UInt32 first = symbolCode << spread;
            for (UInt32 i = 0; i < (1u << spread); ++i) {
                m_table[first + i] = static_cast<UInt32>(symbol) << 8 | length;
            }
        } else {
            m_table[symbolCode >> (length - kTableBits)] = kLong;
        }
    }
    return true;
}

void HuffmanCode::single(UInt16 symbol) {
    m_lengths.assign(symbol + 1u, 0);
    // The length byte is 0, so decode() skips no bits and never reaches decodeLong().
    m_table.fill(static_cast<UInt32>(symbol) << 8);
}

UInt16 HuffmanCode::decodeLong(BitReader& bits) const {
    const UInt32 code = bits.peek(kMaxLength);
    for (unsigned length = kTableBits + 1; length <= kMaxLength; ++length) {
        const UInt32 prefix = code >> (kMaxLength - length);
        // Unsigned wrap tests both bounds at once: with first code 2046 and two codes, 2047 gives
        // 1 and matches, while 2045 wraps to a huge number.
        if (prefix - m_firstCode[length] < m_countOf[length]) {
            bits.skip(length);
            return m_sorted[m_firstIndex[length] + prefix - m_firstCode[length]];
        }
    }
    return 0;  // a complete code always ends above
}

}  // namespace enginelib::arj
