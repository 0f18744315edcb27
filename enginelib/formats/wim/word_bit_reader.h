// The bit order XPRESS and LZX share: 16-bit little-endian words, each read
// from its most significant bit. Bits are kept left-aligned in a 64-bit
// window refilled two words at a time to more than 32 bits, so that a code
// of up to 16 bits and the next code or its extra bits need one refill
// between them. Past
// the end of the input the window fills with zeros: a decoder bounds its
// own output, and the blob's hash tells damage apart afterwards.
#pragma once

#include <cstddef>

#include "enginelib/core/byte_order.h"
#include "platform/win_types.h"

namespace enginelib::wim {

class WordBitReader {
public:
    WordBitReader(const Byte* data, std::size_t size) : m_next(data), m_end(data + size) { refill(); }

    // The next `count` bits (1..32), not consumed.
    UInt32 peek(unsigned count) const { return static_cast<UInt32>(m_window >> (64 - count)); }
    UInt64 window() const { return m_window; }

    void consume(unsigned count) {
        m_window <<= count;
        m_count -= count;
    }

    // The next `count` bits (0..32), consumed; refills afterwards.
    UInt32 read(unsigned count) {
        if (count == 0) {
            return 0;
        }
        const UInt32 value = peek(count);
        consume(count);
        refill();
        return value;
    }

    // Leaves at least 33 bits in the window: two words at once where the
    // input holds them.
    void refill() {
        if (m_count > 32) {
            return;
        }
        if (m_end - m_next >= 4) {
            const UInt64 words = UInt64{le16(m_next)} << 16 | le16(m_next + 2);
            m_window |= words << (32 - m_count);
            m_next += 4;
            m_count += 32;
            return;
        }
        while (m_count <= 32) {
            UInt64 word = 0;
            if (m_end - m_next >= 2) {
                word = le16(m_next);
                m_next += 2;
            } else {
                ++m_overrun;
            }
            m_window |= word << (48 - m_count);
            m_count += 16;
        }
    }

    unsigned bitCount() const { return m_count; }

    // Hands the last whole words of the window back to the input, keeping
    // its top `keep` bits (m_count - keep must be a multiple of 16): raw
    // bytes then come from position(), and reading bits goes on after them.
    void rewindTo(unsigned keep) {
        unsigned dropWords = (m_count - keep) / 16;
        const unsigned fromOverrun = dropWords < m_overrun ? dropWords : m_overrun;
        m_overrun -= fromOverrun;
        dropWords -= fromOverrun;
        m_next -= 2 * dropWords;
        m_count = keep;
        m_window = keep == 0 ? 0 : (m_window >> (64 - keep)) << (64 - keep);
    }

    // Raw bytes at the input position (after rewindTo).
    const Byte* position() const { return m_next; }
    std::size_t bytesLeft() const { return static_cast<std::size_t>(m_end - m_next); }
    void skipBytes(std::size_t count) { m_next += count; }

private:
    const Byte* m_next;
    const Byte* m_end;
    UInt64 m_window = 0;
    unsigned m_count = 0;
    unsigned m_overrun = 0;
};

}  // namespace enginelib::wim
