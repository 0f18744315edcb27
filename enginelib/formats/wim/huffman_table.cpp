/*
 * Turns a list of code lengths into a flat array that is indexed with the code bits themselves. A
 * first pass counts the codes of each length and derives the canonical first code of each,
 * refusing over-full sets. A second pass hands out the codes in symbol order and copies each
 * symbol's entry to all indexes that start with its code. Codes too long for the main table go
 * through a pointer entry to a subtable appended to the same array.
 */
#include "enginelib/formats/wim/huffman_table.h"

#include <algorithm>
#include <array>

namespace enginelib::wim {

bool HuffmanTable::build(const Byte* lengths, std::size_t count, unsigned maxLength, unsigned tableBits) {
    std::array<UInt32, 33> perLength{};
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > maxLength) {
            return false;
        }
        ++perLength[lengths[symbol]];
    }
    // Unused symbols have no code; counted here, they would shift the first code of length 1.
    perLength[0] = 0;
    // The first code of each length; no length may hold more codes than
    // the space the shorter ones left.
    std::array<UInt32, 33> nextCode{};
    UInt32 code = 0;
    unsigned longest = 0;
    for (unsigned length = 1; length <= maxLength; ++length) {
        code = (code + perLength[length - 1]) << 1;
        nextCode[length] = code;
        if (perLength[length] > (UInt32{1} << length) - code) {
            return false;
        }
        if (perLength[length] != 0) {
            longest = length;
        }
    }

    m_tableBits = std::min(tableBits, std::max(longest, 1u));
    // Subtables share one width, set by the longest code. With 7 table bits and a longest code of
    // 10 it is 3; a 9-bit code then has 2 bits below its prefix and fills 2 slots.
    m_subtableBits = longest > m_tableBits ? longest - m_tableBits : 1;
    // Slots that no code reaches stay 0, and their zero length is how decoding reports a failure.
    m_entries.assign(std::size_t{1} << m_tableBits, 0);
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) {
            continue;
        }
        const UInt32 symbolCode = nextCode[length]++;
        const UInt32 entry = static_cast<UInt32>(symbol) << kLengthBits | length;
        std::size_t start = 0;
        unsigned spread = 0;
        if (length <= m_tableBits) {
            spread = m_tableBits - length;
            start = std::size_t{symbolCode} << spread;
        } else {
            const unsigned below = length - m_tableBits;
            const std::size_t prefix = symbolCode >> below;
            UInt32 pointer = m_entries[prefix];
            if ((pointer & kSubtableFlag) == 0) {
                pointer = kSubtableFlag | static_cast<UInt32>(m_entries.size()) << kLengthBits;
                m_entries[prefix] = pointer;
                m_entries.resize(m_entries.size() + (std::size_t{1} << m_subtableBits), 0);
            }
            spread = m_subtableBits - below;
            const std::size_t base = pointer >> kLengthBits & kIndexMask;
            start = base + (std::size_t{symbolCode & ((UInt32{1} << below) - 1)} << spread);
        }
        std::fill_n(m_entries.begin() + static_cast<std::ptrdiff_t>(start), std::size_t{1} << spread, entry);
    }
    return true;
}

}  // namespace enginelib::wim
