#include "enginelib/formats/arj/arj_decoder.h"

#include <array>
#include <optional>
#include <vector>

#include "enginelib/formats/arj/arj_bit_reader.h"
#include "enginelib/formats/arj/arj_huffman.h"

namespace enginelib::arj {
namespace {

// Matches reach at most this far back.
constexpr UInt32 kWindowSize = 26624;
// The decoder's own history: a power of two above the window.
constexpr UInt32 kHistorySize = 32768;
constexpr UInt32 kHistoryMask = kHistorySize - 1;
// Decoded bytes are handed on once this many wait.
constexpr UInt32 kFlushAt = 16384;
constexpr unsigned kMinMatch = 3;

// Methods 1 to 3.
constexpr unsigned kLiteralLengthSymbols = 256 + 256 + 2 - kMinMatch;  // 510
constexpr unsigned kDistanceSymbols = 17;
constexpr unsigned kLengthCodeSymbols = 19;
constexpr unsigned kLiteralCountBits = 9;
constexpr unsigned kDistanceCountBits = 5;
constexpr unsigned kLengthCodeCountBits = 5;

// Method 4.
constexpr unsigned kFastLengthUnary = 7;
constexpr unsigned kFastDistanceFirstBits = 9;
constexpr unsigned kFastDistanceUnary = 4;

// The window: decoded bytes kept for matches and handed on in pieces.
class History {
public:
    History(UInt64 total, const DecodedSink& sink) : m_left(total), m_sink(sink), m_bytes(kHistorySize) {}

    UInt64 left() const { return m_left; }

    void literal(Byte value) {
        m_bytes[m_position++ & kHistoryMask] = value;
        ++m_produced;
        --m_left;
    }

    // False when the match reaches before the data or past the window.
    bool match(UInt32 distance, UInt32 length) {
        if (distance > kWindowSize || distance > m_produced) {
            return false;
        }
        length = static_cast<UInt32>(std::min<UInt64>(length, m_left));
        UInt32 from = m_position - distance;
        for (UInt32 i = 0; i < length; ++i) {
            m_bytes[m_position++ & kHistoryMask] = m_bytes[from++ & kHistoryMask];
        }
        m_produced += length;
        m_left -= length;
        return true;
    }

    bool flushDue() const { return m_position - m_flushed >= kFlushAt; }

    HRESULT flush() {
        while (m_flushed != m_position) {
            const UInt32 start = m_flushed & kHistoryMask;
            const UInt32 size = std::min(m_position - m_flushed, kHistorySize - start);
            if (const HRESULT status = m_sink(&m_bytes[start], size); status != S_OK) {
                return status;
            }
            m_flushed += size;
        }
        return S_OK;
    }

private:
    UInt64 m_left;
    UInt64 m_produced = 0;
    UInt32 m_position = 0;  // wraps freely: only its low bits index
    UInt32 m_flushed = 0;
    const DecodedSink& m_sink;
    std::vector<Byte> m_bytes;
};

// The end of one decoding: what `bits` and `history` say after it.
ItemOutcome finish(BitReader& bits, History& history, bool valid) {
    if (bits.failure() != S_OK && bits.failure() != S_FALSE) {
        return ItemOutcome::streamFailure(bits.failure());
    }
    if (!valid || bits.overrun()) {
        return ItemOutcome::of(engine::kDataError);
    }
    const HRESULT status = history.flush();
    return status == S_OK ? ItemOutcome::ok() : ItemOutcome::streamFailure(status);
}

class BlockDecoder {
public:
    explicit BlockDecoder(BitReader& bits) : m_bits(bits) {}

    // One literal or match into `history`; false on invalid data.
    bool step(History& history) {
        if (m_blockLeft == 0) {
            if (!readBlockHeader()) {
                return false;
            }
        }
        --m_blockLeft;
        const UInt16 symbol = m_literals.decode(m_bits);
        if (symbol < 256) {
            history.literal(static_cast<Byte>(symbol));
            return true;
        }
        const UInt32 length = symbol - 256 + kMinMatch;
        const UInt16 distanceCode = m_distances.decode(m_bits);
        UInt32 distance = distanceCode;
        if (distanceCode > 1) {
            distance = (1u << (distanceCode - 1)) + m_bits.take(distanceCode - 1);
        }
        return history.match(distance + 1, length);
    }

private:
    bool readBlockHeader() {
        m_blockLeft = m_bits.take(16);
        if (m_blockLeft == 0 || m_bits.overrun()) {
            return false;
        }
        return readLengthCode(m_lengthCode, kLengthCodeSymbols, kLengthCodeCountBits, 3) && readLiteralCode() &&
               readLengthCode(m_distances, kDistanceSymbols, kDistanceCountBits, -1);
    }

    // How many lengths a code sends, in `countBits` bits. A count of 0 is
    // followed by the one symbol the code always stands for, which `code` is
    // made of (the result is then 0). None: the stream is damaged.
    std::optional<unsigned> readLengthCount(HuffmanCode& code, unsigned symbols, unsigned countBits) {
        const unsigned count = m_bits.take(countBits);
        if (count == 0) {
            const unsigned only = m_bits.take(countBits);
            if (only >= symbols) {
                return std::nullopt;
            }
            code.single(static_cast<UInt16>(only));
            return 0u;
        }
        if (count > symbols) {
            return std::nullopt;
        }
        return count;
    }

    // A code whose lengths are sent directly: 3 bits, or 7 and then one
    // more for every further 1 bit. After the `special`th length, 2 bits
    // tell how many zeros follow.
    bool readLengthCode(HuffmanCode& code, unsigned symbols, unsigned countBits, int special) {
        const std::optional<unsigned> count = readLengthCount(code, symbols, countBits);
        if (!count || *count == 0) {
            return count.has_value();
        }
        std::array<Byte, kLengthCodeSymbols> lengths{};
        unsigned i = 0;
        while (i < *count) {
            unsigned length = m_bits.peek(3);
            if (length == 7) {
                // Leading ones after the first three bits, at most 13.
                const UInt32 rest = ~m_bits.peek(16) & 0x1FFF;
                const unsigned ones = rest == 0 ? 13 : static_cast<unsigned>(__builtin_clz(rest) - 19);
                length += ones;
                m_bits.skip(3 + ones + 1);
            } else {
                m_bits.skip(3);
            }
            if (length > HuffmanCode::kMaxLength) {
                return false;
            }
            lengths[i++] = static_cast<Byte>(length);
            if (static_cast<int>(i) == special) {
                const unsigned zeros = m_bits.take(2);
                if (i + zeros > symbols) {
                    return false;
                }
                i += zeros;
            }
        }
        return code.build(lengths.data(), symbols);
    }

    // The literal/length code, its lengths sent in the length code: 0 is
    // one zero, 1 is 3 to 18 zeros, 2 is 20 to 531 zeros, n > 2 is n - 2.
    bool readLiteralCode() {
        const std::optional<unsigned> count = readLengthCount(m_literals, kLiteralLengthSymbols, kLiteralCountBits);
        if (!count || *count == 0) {
            return count.has_value();
        }
        std::array<Byte, kLiteralLengthSymbols> lengths{};
        unsigned i = 0;
        while (i < *count) {
            const UInt16 symbol = m_lengthCode.decode(m_bits);
            if (symbol > 2) {
                lengths[i++] = static_cast<Byte>(symbol - 2);
                continue;
            }
            const unsigned zeros = symbol == 0 ? 1 : symbol == 1 ? m_bits.take(4) + 3 : m_bits.take(9) + 20;
            if (i + zeros > kLiteralLengthSymbols) {
                return false;
            }
            i += zeros;
        }
        return m_literals.build(lengths.data(), kLiteralLengthSymbols);
    }

    BitReader& m_bits;
    UInt32 m_blockLeft = 0;
    HuffmanCode m_lengthCode;
    HuffmanCode m_literals;
    HuffmanCode m_distances;
};

ItemOutcome decodeBlocks(BitReader& bits, History& history) {
    BlockDecoder blocks(bits);
    while (history.left() > 0) {
        if (!blocks.step(history)) {
            return finish(bits, history, false);
        }
        if (history.flushDue()) {
            // Data that ran out is told here at the latest, before a
            // forged size could make much output from zero bits.
            if (bits.overrun()) {
                return finish(bits, history, false);
            }
            if (const HRESULT status = history.flush(); status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
        }
    }
    return finish(bits, history, true);
}

// Up to `limit` 1 bits, then (below the limit) the 0 that ends them.
unsigned takeUnary(BitReader& bits, unsigned limit) {
    const UInt32 window = bits.peek(limit);
    const UInt32 zeros = ~window & ((1u << limit) - 1);
    const unsigned ones = zeros == 0 ? limit : static_cast<unsigned>(__builtin_clz(zeros)) - (32 - limit);
    bits.skip(ones < limit ? ones + 1 : ones);
    return ones;
}

ItemOutcome decodeFast(BitReader& bits, History& history) {
    while (history.left() > 0) {
        const unsigned lengthWidth = takeUnary(bits, kFastLengthUnary);
        const UInt32 lengthCode = (1u << lengthWidth) - 1 + bits.take(lengthWidth);
        if (lengthCode == 0) {
            history.literal(static_cast<Byte>(bits.take(8)));
        } else {
            const unsigned extra = takeUnary(bits, kFastDistanceUnary);
            const UInt32 base = ((1u << extra) - 1) << kFastDistanceFirstBits;
            const UInt32 distance = base + bits.take(kFastDistanceFirstBits + extra);
            if (!history.match(distance + 1, lengthCode - 1 + kMinMatch)) {
                return finish(bits, history, false);
            }
        }
        if (history.flushDue()) {
            if (bits.overrun()) {
                return finish(bits, history, false);
            }
            if (const HRESULT status = history.flush(); status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
        }
    }
    return finish(bits, history, true);
}

}  // namespace

ItemOutcome decodeCompressed(Byte method, PackedInput& input, UInt64 originalSize, const DecodedSink& sink) {
    BitReader bits(input);
    History history(originalSize, sink);
    return method == 4 ? decodeFast(bits, history) : decodeBlocks(bits, history);
}

}  // namespace enginelib::arj
