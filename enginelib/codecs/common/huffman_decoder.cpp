#include "enginelib/codecs/common/huffman_decoder.h"

namespace enginelib::codecs {
namespace {

UInt32 reversed(UInt32 code, int length) {
    UInt32 result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | ((code >> i) & 1);
    }
    return result;
}

}  // namespace

bool HuffmanDecoder::build(const Byte* lengths, std::size_t count, Bits bits, Space space) {
    m_fast.fill(0);
    m_counts.fill(0);
    m_invert = bits == Bits::kInverted ? ~UInt32{0} : 0;
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > kMaxBits) {
            return false;
        }
        ++m_counts[lengths[symbol]];
    }
    m_counts[0] = 0;
    // Each length takes its share of the code space; what is left must be
    // nothing, unless at most one code is used at all.
    int left = 1;
    int used = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
        left = (left << 1) - m_counts[length];
        used += m_counts[length];
        if (left < 0) {
            return false;
        }
    }
    if (left > 0 && used > 1 && space == Space::kFull) {
        return false;
    }
    std::array<UInt16, kMaxBits + 2> offsets{};
    for (int length = 1; length <= kMaxBits; ++length) {
        offsets[length + 1] = static_cast<UInt16>(offsets[length] + m_counts[length]);
    }
    m_symbols.assign(static_cast<std::size_t>(used), 0);
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] != 0) {
            m_symbols[offsets[lengths[symbol]]++] = static_cast<UInt16>(symbol);
        }
    }
    // Canonical codes, in order of length then symbol, each entered in the
    // table at every index that starts with its bits as the stream has them.
    UInt32 code = 0;
    std::size_t index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
        for (int i = 0; i < m_counts[length]; ++i, ++code, ++index) {
            if (length > kFastBits) {
                continue;
            }
            const UInt32 stream = reversed(code ^ m_invert, length);
            const auto entry = static_cast<UInt16>(m_symbols[index] << 4 | length);
            for (UInt32 at = stream; at < m_fast.size(); at += 1u << length) {
                m_fast[at] = entry;
            }
        }
        code <<= 1;
    }
    return true;
}

int HuffmanDecoder::decodeLong(LsbBitReader& in) const {
    // The code's bits one by one against the first code of each length.
    const UInt32 bits = in.peek(kMaxBits) ^ m_invert;
    UInt32 code = 0;
    UInt32 first = 0;
    std::size_t index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
        code |= (bits >> (length - 1)) & 1;
        const UInt32 count = m_counts[length];
        if (code - first < count) {
            in.drop(length);
            return m_symbols[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    throw DataError{};
}

}  // namespace enginelib::codecs
