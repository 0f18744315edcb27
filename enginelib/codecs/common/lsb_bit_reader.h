// Bits taken from the least significant end of each byte first (deflate,
// implode, shrink), from a chunk source, with up to 64 bits held ahead.
// Past the end of the input it reads zeros, so that a decoder may look
// ahead further than the data goes; taking more than 8 such bytes, or
// ending with any of them taken (overran), is the data cut short.
#pragma once

#include "enginelib/codecs/common/codec_stream.h"
#include "enginelib/core/byte_order.h"

namespace enginelib::codecs {

class LsbBitReader {
public:
    explicit LsbBitReader(ChunkSource& source) : m_source(source) {}

    // The longest look-ahead `peek` offers after `fill`.
    static constexpr int kMaxFill = 56;

    // At least `count` (at most kMaxFill) bits are held.
    void fill(int count) {
        if (m_count < count) {
            refill();
        }
    }
    // The next `count` bits, held by an earlier `fill`.
    UInt32 peek(int count) const { return static_cast<UInt32>(m_bits & ((UInt64{1} << count) - 1)); }
    void drop(int count) {
        m_bits >>= count;
        m_count -= count;
    }
    UInt32 take(int count) {
        fill(count);
        const UInt32 value = peek(count);
        drop(count);
        return value;
    }
    // Drops what is left of the current byte.
    void alignToByte() { drop(m_count % 8); }

    // Of the bits held, at least `count` come from the input, not from
    // past its end.
    bool holdsInputBits(int count) const { return m_count - static_cast<int>(m_padding * 8) >= count; }

    // Bits taken that lie past the end of the input.
    bool overran() const { return m_padding * 8 > static_cast<unsigned>(m_count); }

private:
    void refill() {
        if (m_end - m_next >= 8) {
            m_bits |= le64(m_next) << m_count;
            const int bytes = (63 - m_count) >> 3;
            m_next += bytes;
            m_count += bytes * 8;
            return;
        }
        while (m_count <= kMaxFill) {
            m_bits |= UInt64{nextByte()} << m_count;
            m_count += 8;
        }
    }

    Byte nextByte() {
        while (m_next == m_end) {
            if (m_exhausted) {
                if (++m_padding > 8) {
                    throw DataError{};
                }
                return 0;
            }
            const std::size_t size = m_source.next(m_next);
            m_exhausted = size == 0;
            m_end = m_next + size;
        }
        return *m_next++;
    }

    ChunkSource& m_source;
    const Byte* m_next = nullptr;
    const Byte* m_end = nullptr;
    UInt64 m_bits = 0;
    int m_count = 0;
    unsigned m_padding = 0;  // zero bytes read past the end
    bool m_exhausted = false;
};

}  // namespace enginelib::codecs
