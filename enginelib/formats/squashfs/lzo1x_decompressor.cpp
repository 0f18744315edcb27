#include "enginelib/formats/squashfs/lzo1x_decompressor.h"

#include <algorithm>
#include <cstring>

namespace enginelib {
namespace {

// The decoder's view of both buffers: every step asks before it moves.
class Lzo1xDecoder {
public:
    Lzo1xDecoder(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity)
        : m_in(input), m_inSize(inputSize), m_out(output), m_capacity(capacity) {}

    bool run(std::size_t& produced);

private:
    bool takeByte(std::size_t& value) {
        if (m_inPos >= m_inSize) {
            return false;
        }
        value = m_in[m_inPos++];
        return true;
    }

    bool takeLe16(std::size_t& value) {
        if (m_inSize - m_inPos < 2) {
            return false;
        }
        value = static_cast<std::size_t>(m_in[m_inPos]) | static_cast<std::size_t>(m_in[m_inPos + 1]) << 8;
        m_inPos += 2;
        return true;
    }

    // A length whose `bits` low bits of the instruction were all zero: each
    // zero byte adds 255, the first other byte ends it.
    bool extendLength(std::size_t base, std::size_t& length) {
        length = base;
        for (;;) {
            std::size_t next = 0;
            if (!takeByte(next)) {
                return false;
            }
            if (next != 0) {
                length += next;
                return true;
            }
            length += 255;
        }
    }

    bool lengthOf(std::size_t instruction, std::size_t mask, std::size_t& length) {
        length = instruction & mask;
        return length != 0 || extendLength(mask, length);
    }

    bool copyLiterals(std::size_t count) {
        if (count > m_inSize - m_inPos || count > m_capacity - m_outPos) {
            return false;
        }
        std::memcpy(m_out + m_outPos, m_in + m_inPos, count);
        m_inPos += count;
        m_outPos += count;
        return true;
    }

    // Copies `length` bytes from `distance` back; the ranges may overlap
    // (a run repeats what it has just written).
    bool copyMatch(std::size_t distance, std::size_t length) {
        if (distance == 0 || distance > m_outPos || length > m_capacity - m_outPos) {
            return false;
        }
        // What lies between `from` and the output's end repeats with the
        // distance's period, so each copy may take all of it: the chunks
        // double and never overlap.
        const std::size_t from = m_outPos - distance;
        for (std::size_t left = length; left > 0;) {
            const std::size_t chunk = std::min(left, m_outPos - from);
            std::memcpy(m_out + m_outPos, m_out + from, chunk);
            m_outPos += chunk;
            left -= chunk;
        }
        return true;
    }

    // A match, then the 0..3 literals its last two bits announce; `state`
    // becomes that count.
    bool matchThenLiterals(std::size_t distance, std::size_t length, std::size_t trailing) {
        m_state = trailing;
        return copyMatch(distance, length) && copyLiterals(trailing);
    }

    bool firstByte();
    bool instruction(std::size_t code, bool& ended);

    const Byte* m_in;
    const std::size_t m_inSize;
    Byte* m_out;
    const std::size_t m_capacity;
    std::size_t m_inPos = 0;
    std::size_t m_outPos = 0;
    // Literals copied by the last instruction: 0, 1..3, or 4 for "four or more".
    std::size_t m_state = 0;
};

// A first byte above 17 is a literal run with no dictionary before it.
bool Lzo1xDecoder::firstByte() {
    if (m_inPos >= m_inSize || m_in[m_inPos] <= 17) {
        return true;  // an ordinary instruction
    }
    const std::size_t count = m_in[m_inPos++] - 17u;
    m_state = count < 4 ? count : 4;
    return copyLiterals(count);
}

bool Lzo1xDecoder::instruction(std::size_t code, bool& ended) {
    std::size_t length = 0;
    std::size_t operand = 0;
    if (code >= 64) {
        // 1LLDDDSS (5..8 bytes) or 01LDDDSS (3..4 bytes), within 2 KiB.
        length = code >= 128 ? 5 + ((code >> 5) & 3) : 3 + ((code >> 5) & 1);
        if (!takeByte(operand)) {
            return false;
        }
        return matchThenLiterals((operand << 3) + ((code >> 2) & 7) + 1, length, code & 3);
    }
    if (code >= 32) {
        // 001LLLLL: within 16 KiB.
        if (!lengthOf(code, 31, length) || !takeLe16(operand)) {
            return false;
        }
        return matchThenLiterals((operand >> 2) + 1, length + 2, operand & 3);
    }
    if (code >= 16) {
        // 0001HLLL: 16..48 KiB back; distance 16384 exactly ends the stream.
        if (!lengthOf(code, 7, length) || !takeLe16(operand)) {
            return false;
        }
        const std::size_t distance = 16384 + ((code & 8) << 11) + (operand >> 2);
        if (distance == 16384) {
            ended = true;
            return true;
        }
        return matchThenLiterals(distance, length + 2, operand & 3);
    }
    // 0000XXXX: its meaning depends on the literals just copied.
    if (m_state == 0) {
        if (!lengthOf(code, 15, length)) {
            return false;
        }
        m_state = 4;
        return copyLiterals(length + 3);
    }
    if (!takeByte(operand)) {
        return false;
    }
    const std::size_t low = (code >> 2) & 3;
    if (m_state < 4) {
        return matchThenLiterals((operand << 2) + low + 1, 2, code & 3);
    }
    return matchThenLiterals((operand << 2) + low + 2049, 3, code & 3);
}

bool Lzo1xDecoder::run(std::size_t& produced) {
    if (!firstByte()) {
        return false;
    }
    bool ended = false;
    while (!ended) {
        std::size_t code = 0;
        if (!takeByte(code) || !instruction(code, ended)) {
            return false;
        }
    }
    produced = m_outPos;
    return m_inPos == m_inSize;
}

}  // namespace

bool decompressLzo1x(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                     std::size_t& produced) {
    produced = 0;
    return Lzo1xDecoder(input, inputSize, output, capacity).run(produced);
}

}  // namespace enginelib
