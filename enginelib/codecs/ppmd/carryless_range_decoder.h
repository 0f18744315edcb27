// The carry-less range decoder of .pmd streams (and zip's PPMd method): a
// 32-bit low end and range, renormalised a byte at a time whenever the top
// byte of the interval is settled, or the range has shrunk below 2^15 (it
// is then cut to end on a 2^15 boundary). The decoder side of ModelH's
// coder interface.
#pragma once

#include <cstdint>

namespace enginelib::ppmd {

// Where the decoder takes its bytes from, in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint8_t next() = 0;
};

class CarrylessRangeDecoder {
public:
    explicit CarrylessRangeDecoder(ByteSource& source) : m_source(source) {
        for (int i = 0; i < 4; ++i) {
            m_code = (m_code << 8) | m_source.next();
        }
    }

    void begin(std::uint32_t total) {
        m_range = total != 0 ? m_range / total : 0;
        settle();
    }
    void beginShift(int bits) {
        m_range >>= bits;
        settle();
    }
    bool picks(std::uint32_t, std::uint32_t high, int) const { return m_count < high; }
    void take(std::uint32_t low, std::uint32_t high) {
        m_low += m_range * low;
        m_range *= high - low;
        normalize();
    }

    // A choice had no room in the range: no encoder wrote this stream.
    bool broken() const { return m_broken; }

private:
    static constexpr std::uint32_t kTop = 1u << 24;
    static constexpr std::uint32_t kBottom = 1u << 15;

    void settle() {
        if (m_range == 0) {
            m_broken = true;
            m_range = 1;
        }
        m_count = (m_code - m_low) / m_range;
    }
    void normalize() {
        for (;;) {
            if ((m_low ^ (m_low + m_range)) >= kTop) {
                if (m_range >= kBottom) {
                    return;
                }
                m_range = (0u - m_low) & (kBottom - 1);
            }
            m_code = (m_code << 8) | m_source.next();
            m_range <<= 8;
            m_low <<= 8;
        }
    }

    ByteSource& m_source;
    std::uint32_t m_low = 0;
    std::uint32_t m_code = 0;
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_count = 0;
    bool m_broken = false;
};

}  // namespace enginelib::ppmd
