// Canonical Huffman codes as XPRESS and LZX write them (codes assigned by
// length, then by symbol), decoded with one lookup in a table indexed by
// the window's top bits, and a second one only for codes longer than it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::wim {

class HuffmanTable {
public:
    // Builds the table for `count` symbols with these code lengths (0: not
    // used, at most `maxLength`). False when the lengths over-subscribe the
    // code space; an incomplete code is taken, and its unused codes decode
    // as failures.
    bool build(const Byte* lengths, std::size_t count, unsigned maxLength, unsigned tableBits);

    // The table as plain values, for a decoding loop to hold in registers
    // while it writes its output.
    class View {
    public:
        // The symbol at the top of `window` (bits left-aligned), and its
        // code length in `length`; length 0 when no symbol has that code.
        UInt32 decode(UInt64 window, unsigned& length) const {
            UInt32 entry = m_entries[window >> (64 - m_tableBits)];
            if (entry & kSubtableFlag) {
                const UInt64 rest = (window << m_tableBits) >> (64 - m_subtableBits);
                entry = m_entries[(entry >> kLengthBits & kIndexMask) + rest];
            }
            length = entry & kLengthMask;
            return entry >> kLengthBits;
        }

    private:
        friend class HuffmanTable;
        View(const UInt32* entries, unsigned tableBits, unsigned subtableBits)
            : m_entries(entries), m_tableBits(tableBits), m_subtableBits(subtableBits) {}

        const UInt32* m_entries;
        unsigned m_tableBits;
        unsigned m_subtableBits;
    };

    View view() const { return View(m_entries.data(), m_tableBits, m_subtableBits); }

    UInt32 decode(UInt64 window, unsigned& length) const { return view().decode(window, length); }

private:
    static constexpr unsigned kLengthBits = 5;
    static constexpr UInt32 kLengthMask = (1u << kLengthBits) - 1;
    static constexpr UInt32 kSubtableFlag = 0x80000000u;
    static constexpr UInt32 kIndexMask = 0x3FFFFFFu;

    std::vector<UInt32> m_entries;
    unsigned m_tableBits = 1;
    unsigned m_subtableBits = 1;
};

}  // namespace enginelib::wim
