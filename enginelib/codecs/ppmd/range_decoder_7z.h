// The range decoder of 7z's PPMd method: the one of its LZMA coder, whose
// code is the distance from the interval's low end, renormalised while
// the range is below 2^24; a binary choice keeps the rest of the range
// for its second outcome. The decoder side of ModelH's coder interface.
#pragma once

#include <cstdint>

#include "enginelib/codecs/ppmd/carryless_range_decoder.h"

namespace enginelib::ppmd {

class RangeDecoder7z {
public:
    explicit RangeDecoder7z(ByteSource& source) : m_source(source) {
        // The encoder's first byte is always zero.
        m_broken = m_source.next() != 0;
        for (int i = 0; i < 4; ++i) {
            m_code = (m_code << 8) | m_source.next();
        }
        m_broken = m_broken || m_code == m_range;
    }

    void begin(std::uint32_t total) {
        m_shift = 0;
        m_range = total != 0 ? m_range / total : 0;
        settle();
    }
    void beginShift(int bits) {
        m_shift = bits;
        m_unit = m_range >> bits;
        m_count = m_unit != 0 ? m_code / m_unit : 0;
        m_broken = m_broken || m_unit == 0;
    }
    bool picks(std::uint32_t, std::uint32_t high, int) const { return m_count < high; }
    void take(std::uint32_t low, std::uint32_t high) {
        if (m_shift != 0) {
            // A binary choice: the first outcome gets [0, high), the second
            // whatever the range holds beyond it.
            if (low == 0) {
                m_range = m_unit * high;
            } else {
                m_code -= m_unit * low;
                m_range -= m_unit * low;
            }
        } else {
            m_code -= m_range * low;
            m_range *= high - low;
        }
        while (m_range < kTop) {
            m_code = (m_code << 8) | m_source.next();
            m_range <<= 8;
        }
    }

    // The stream cannot come from an encoder: its first byte is not zero,
    // or a choice found no room in the range.
    bool broken() const { return m_broken; }

private:
    static constexpr std::uint32_t kTop = 1u << 24;

    void settle() {
        if (m_range == 0) {
            m_broken = true;
            m_range = 1;
        }
        m_count = m_code / m_range;
    }

    ByteSource& m_source;
    std::uint32_t m_code = 0;
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_unit = 0;
    std::uint32_t m_count = 0;
    int m_shift = 0;
    bool m_broken = false;
};

}  // namespace enginelib::ppmd
