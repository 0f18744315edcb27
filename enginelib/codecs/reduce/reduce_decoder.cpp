/*
 * Undoes two layers in one pass. Follower sets come first in the input; each later byte is then
 * rebuilt from bits with the help of the byte before it and fed to a small state machine, which
 * writes literals and copies matches through the history window. State carries over between bytes,
 * so they must be taken strictly in order. Output stops at the given size, and malformed or
 * exhausted input throws DataError.
 */
#include "enginelib/codecs/reduce/reduce_decoder.h"

#include <algorithm>
#include <array>

#include "enginelib/codecs/common/history_window.h"
#include "enginelib/codecs/common/lsb_bit_reader.h"

namespace enginelib::codecs {
namespace {

constexpr Byte kDle = 144;
constexpr std::size_t kMaxFollowers = 63;  // six bits count them
// Factor 4 leaves four high bits, so the farthest match is 15 * 256 + 255 + 1 = 4096.
constexpr std::size_t kMaxDistance = 16 * 256;
// Factor 1 has the widest length field, 127, to which the extra byte and the minimum of 3 are
// added.
constexpr std::size_t kMaxLength = 127 + 255 + 3;

// Bits that pick one of `count` followers.
int indexBits(std::size_t count) {
    // Starts at 1, so even a lone follower costs an index bit; 5 followers take 3 bits.
    int bits = 1;
    while ((std::size_t{1} << bits) < count) {
        ++bits;
    }
    return bits;
}

class Unreducer {
public:
    // The factor must be 1 to 4: it sets how many top bits go to the distance, leaving a length
    // mask of 0x7F down to 0x0F.
    Unreducer(ChunkSource& source, ChunkSink& sink, UInt64 size, int factor)
        : m_in(source),
          m_out(kMaxDistance, kMaxLength, size, HistoryWindow::BeforeStart::kZeros, sink),
          m_size(size),
          m_factor(factor),
          m_lengthMask(0x7Fu >> (factor - 1)) {}

    void run() {
        readFollowerSets();
        enum class State { kPlain, kAfterDle, kLongLength, kDistance } state = State::kPlain;
        std::size_t length = 0;
        UInt32 distanceHigh = 0;
        while (m_out.produced() < m_size) {
            const Byte byte = nextByte();
            switch (state) {
                case State::kPlain:
                    if (byte == kDle) {
                        state = State::kAfterDle;
                    } else {
                        m_out.put(byte);
                    }
                    break;
                case State::kAfterDle:
                    if (byte == 0) {
                        m_out.put(kDle);  // DLE 0 is DLE itself
                        state = State::kPlain;
                        break;
                    }
                    // With factor 2, byte 0x45 gives length 5 and high distance 1; a following
                    // 0x10 makes distance 1 * 256 + 16 + 1 = 273, and 8 bytes are copied. A length
                    // field of all ones announces an extra length byte.
                    length = byte & m_lengthMask;
                    distanceHigh = static_cast<UInt32>(byte) >> (8 - m_factor);
                    state = length == m_lengthMask ? State::kLongLength : State::kDistance;
                    break;
                case State::kLongLength:
                    length += byte;
                    state = State::kDistance;
                    break;
                case State::kDistance: {
                    const std::size_t distance = distanceHigh * 256 + byte + 1;
                    const UInt64 left = m_size - m_out.produced();
                    // A match may run past the declared size, so it is cut to what is left.
                    m_out.copy(distance, static_cast<std::size_t>(std::min<UInt64>(length + 3, left)));
                    state = State::kPlain;
                    break;
                }
            }
            // Checked after every byte, including those that produce no output, so exhausted input
            // cannot keep the loop going.
            if (m_in.overran()) {
                throw DataError{};
            }
        }
        m_out.finish();
    }

private:
    // From the last set to the first: six bits of size, then each
    // follower in eight.
    void readFollowerSets() {
        for (int set = 255; set >= 0; --set) {
            const std::size_t count = m_in.take(6);
            m_counts[set] = static_cast<Byte>(count);
            for (std::size_t i = 0; i < count; ++i) {
                m_followers[set][i] = static_cast<Byte>(m_in.take(8));
            }
        }
    }

    // The next byte of the LZ77 stream: a follower of the last byte when
    // a clear bit says so, else eight bits as they are.
    Byte nextByte() {
        // The context is the last byte of the coded stream, match codes included, not the last
        // byte of output. An empty set has no flag bit.
        const std::size_t count = m_counts[m_last];
        if (count == 0 || m_in.take(1) != 0) {
            m_last = static_cast<Byte>(m_in.take(8));
        } else {
            const std::size_t index = m_in.take(indexBits(count));
            // The index can exceed the set: 5 followers use 3 bits, and 5 to 7 name nothing.
            if (index >= count) {
                throw DataError{};
            }
            m_last = m_followers[m_last][index];
        }
        return m_last;
    }

    LsbBitReader m_in;
    HistoryWindow m_out;
    const UInt64 m_size;
    const int m_factor;
    const UInt32 m_lengthMask;
    std::array<Byte, 256> m_counts{};
    std::array<std::array<Byte, kMaxFollowers>, 256> m_followers{};
    // The first byte is therefore decoded with set 0.
    Byte m_last = 0;
};

}  // namespace

CodecStatus unreduce(ChunkSource& source, ChunkSink& sink, UInt64 size, int factor) {
    Unreducer unreducer(source, sink, size, factor);
    return runDecoder(unreducer);
}

}  // namespace enginelib::codecs
