// A canonical Huffman code as ARJ's compressed methods send it (code
// lengths up to 16, shorter codes first), decoded through one table
// lookup for every code of up to kTableBits bits.
#pragma once

#include <array>
#include <vector>

#include "enginelib/formats/arj/arj_bit_reader.h"

namespace enginelib::arj {

class HuffmanCode {
public:
    static constexpr unsigned kMaxLength = 16;

    // From the code length of each symbol (0: not used). False unless the
    // lengths make a complete prefix code.
    bool build(const Byte* lengths, unsigned count);
    // Every symbol read is `symbol`, taking no bits.
    void single(UInt16 symbol);
    // The length of `symbol`'s code.
    unsigned lengthOf(UInt16 symbol) const { return symbol < m_lengths.size() ? m_lengths[symbol] : 0; }

    UInt16 decode(BitReader& bits) const {
        const UInt32 entry = m_table[bits.peek(kTableBits)];
        if ((entry & kLengthMask) != kLong) {
            bits.skip(entry & kLengthMask);
            return static_cast<UInt16>(entry >> 8);
        }
        return decodeLong(bits);
    }

private:
    static constexpr unsigned kTableBits = 10;
    static constexpr UInt32 kLengthMask = 0xFF;
    static constexpr UInt32 kLong = 0xFF;

    UInt16 decodeLong(BitReader& bits) const;

    std::array<UInt32, 1u << kTableBits> m_table{};
    std::vector<Byte> m_lengths;
    // Codes longer than the table: per length, the first code, how many
    // there are and where their symbols start in m_sorted.
    std::array<UInt32, kMaxLength + 1> m_firstCode{};
    std::array<UInt32, kMaxLength + 1> m_countOf{};
    std::array<UInt32, kMaxLength + 1> m_firstIndex{};
    std::vector<UInt16> m_sorted;
};

}  // namespace enginelib::arj
