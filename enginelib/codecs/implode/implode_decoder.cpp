/*
 * Expands imploded data into a 4 KiB or 8 KiB history window that writes to the sink. The
 * prefix-code trees are read first, in the order literals (if present), lengths, distances; then
 * each item is one flag bit followed by a literal or a match. The stream has no end mark, so the
 * count of bytes produced against the stated size decides when to stop. Bad trees and input that
 * runs out are reported by throwing DataError.
 */
#include "enginelib/codecs/implode/implode_decoder.h"

#include <algorithm>
#include <array>

#include "enginelib/codecs/common/history_window.h"
#include "enginelib/codecs/common/huffman_decoder.h"
#include "enginelib/codecs/common/lsb_bit_reader.h"

namespace enginelib::codecs {
namespace {

constexpr std::size_t kLiteralValues = 256;
constexpr std::size_t kLengthValues = 64;
constexpr std::size_t kDistanceValues = 64;
constexpr UInt32 kLongestLengthCode = 63;  // followed by 8 more bits of length
// 63 + 255 + 3 = 321, the 3 being the larger of the two minimum lengths.
constexpr std::size_t kMaxLength = kLongestLengthCode + 255 + 3;

class Exploder {
public:
    Exploder(ChunkSource& source, ChunkSink& sink, UInt64 size, ImplodeParameters parameters)
        : m_in(source),
          m_out(parameters.largeWindow ? 8192 : 4096, kMaxLength, size, HistoryWindow::BeforeStart::kZeros, sink),
          m_size(size),
          m_distanceLowBits(parameters.largeWindow ? 7 : 6),
          m_minimumLength(parameters.literalTree ? 3 : 2),
          m_literalTree(parameters.literalTree) {}

    void run() {
        if (m_literalTree) {
            readTree(m_literals, kLiteralValues);
        }
        readTree(m_lengths, kLengthValues);
        readTree(m_distances, kDistanceValues);
        while (m_out.produced() < m_size) {
            if (m_in.take(1) != 0) {
                // A set flag bit means a literal, sent as 8 plain bits when there is no literal
                // tree.
                m_out.put(static_cast<Byte>(m_literalTree ? m_literals.decode(m_in) : m_in.take(8)));
            } else {
                match();
            }
            // Zeros read past the end look like match flags, so input cut short has to be caught
            // here rather than expanded.
            if (m_in.overran()) {
                throw DataError{};
            }
        }
        m_out.finish();
    }

private:
    void match() {
        const UInt32 low = m_in.take(m_distanceLowBits);
        const auto high = static_cast<UInt32>(m_distances.decode(m_in));
        // The low bits come raw and first, the 6 high bits from the tree. At the top, (63 << 7 |
        // 127) + 1 = 8192, the whole large window.
        const std::size_t distance = ((high << m_distanceLowBits) | low) + 1;
        auto length = static_cast<std::size_t>(m_lengths.decode(m_in));
        // Value 63 is an escape: with 10 in the next 8 bits and a minimum of 3, the length is 63 +
        // 10 + 3 = 76.
        if (length == kLongestLengthCode) {
            length += m_in.take(8);
        }
        length += m_minimumLength;
        // The last match may reach past the stated size; the size ends it.
        const UInt64 left = m_size - m_out.produced();
        // With 8 of 10 bytes produced, a match of 5 copies 2. The output thus never passes m_size,
        // and the loop ends on equality.
        m_out.copy(distance, static_cast<std::size_t>(std::min<UInt64>(length, left)));
    }

    // A tree as sent: a byte counting the bytes after it less one, each
    // of them a bit length less one (low nibble) for as many values in a
    // row as the high nibble plus one says.
    void readTree(HuffmanDecoder& tree, std::size_t values) {
        std::array<Byte, kLiteralValues> lengths{};
        const UInt32 bytes = m_in.take(8) + 1;
        std::size_t at = 0;
        for (UInt32 i = 0; i < bytes; ++i) {
            const UInt32 byte = m_in.take(8);
            // Byte 0x25 gives the next 3 values a length of 6 bits. Lengths run from 1 to 16, the
            // most HuffmanDecoder takes.
            const std::size_t run = (byte >> 4) + 1;
            if (run > values - at) {
                throw DataError{};
            }
            std::fill_n(lengths.begin() + at, run, static_cast<Byte>((byte & 0xF) + 1));
            at += run;
        }
        // The runs have to cover the values exactly; a tree that falls short is refused, though
        // its codes may leave code space unused.
        if (at != values ||
            !tree.build(lengths.data(), values, HuffmanDecoder::Bits::kInverted, HuffmanDecoder::Space::kPartial)) {
            throw DataError{};
        }
    }

    LsbBitReader m_in;
    HistoryWindow m_out;
    const UInt64 m_size;
    const int m_distanceLowBits;
    const std::size_t m_minimumLength;
    const bool m_literalTree;
    HuffmanDecoder m_literals;
    HuffmanDecoder m_lengths;
    HuffmanDecoder m_distances;
};

}  // namespace

CodecStatus explode(ChunkSource& source, ChunkSink& sink, UInt64 size, ImplodeParameters parameters) {
    Exploder exploder(source, sink, size, parameters);
    return runDecoder(exploder);
}

}  // namespace enginelib::codecs
