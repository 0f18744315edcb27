// The bits of ARJ's packed data, most significant first, kept 64 at a
// time so that a code and its extra bits are read without touching the
// input. Past the input's end come zero bits, counted, so that the decoder
// can tell packed data that ran out.
#pragma once

#include "enginelib/formats/arj/arj_packed_input.h"

namespace enginelib::arj {

class BitReader {
public:
    explicit BitReader(PackedInput& input) : m_input(input) {}

    // The next `count` bits (at most 32) without taking them.
    UInt32 peek(unsigned count) {
        if (m_count < count) {
            refill();
        }
        return count == 0 ? 0 : static_cast<UInt32>(m_bits >> (64 - count));
    }
    void skip(unsigned count) {
        if (m_count < count) {
            refill();
        }
        m_bits <<= count;
        m_count -= count;
    }
    UInt32 take(unsigned count) {
        const UInt32 value = peek(count);
        skip(count);
        return value;
    }

    // Bits were taken beyond the packed data, or it could not be read.
    bool overrun() const { return m_failure != S_OK || m_zeroBytes * 8 > m_count; }
    // The stream's failure (S_FALSE: the archive ended before the data).
    HRESULT failure() const { return m_failure; }

private:
    void refill() {
        while (m_count <= 56) {
            if (m_next == m_end && !nextChunk()) {
                ++m_zeroBytes;
                m_count += 8;
                continue;
            }
            m_bits |= static_cast<UInt64>(*m_next++) << (56 - m_count);
            m_count += 8;
        }
    }
    bool nextChunk() {
        if (m_inputDone) {
            return false;
        }
        const Byte* data = nullptr;
        std::size_t size = 0;
        const HRESULT status = m_input.next(data, size);
        if (status != S_OK || size == 0) {
            m_inputDone = true;
            if (status != S_OK) {
                m_failure = status;
            }
            return false;
        }
        m_next = data;
        m_end = data + size;
        return true;
    }

    PackedInput& m_input;
    UInt64 m_bits = 0;
    unsigned m_count = 0;
    const Byte* m_next = nullptr;
    const Byte* m_end = nullptr;
    bool m_inputDone = false;
    UInt64 m_zeroBytes = 0;
    HRESULT m_failure = S_OK;
};

}  // namespace enginelib::arj
