/*
 * Decodes a Deflate64 stream block by block into a 64 KiB history window that writes to the sink.
 * The run loop reads a block's header and passes the body either to a plain byte copy or to one
 * symbol loop shared by the fixed and the dynamic codes. Everything draws on the same bit reader,
 * so fields have to be taken in exactly the stream's order. The fixed tables are made in the
 * constructor, while the dynamic ones are replaced by each block that brings its own. Malformed
 * input ends the decoding with a thrown DataError.
 */
#include "enginelib/codecs/deflate64/deflate64_decoder.h"

#include <algorithm>
#include <array>

#include "enginelib/codecs/common/history_window.h"
#include "enginelib/codecs/common/huffman_decoder.h"
#include "enginelib/codecs/common/lsb_bit_reader.h"

namespace enginelib::codecs {
namespace {

constexpr std::size_t kWindow = 65536;
// Reached by symbol 285 with all 16 extra bits set: 3 + 65535.
constexpr std::size_t kMaxLength = 65538;
constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthCodes = 286;  // 286 and 287 are never used
constexpr int kDistanceCodes = 32;
constexpr int kCodeLengthCodes = 19;

// Base lengths and extra bits of symbols 257..285; 285 is Deflate64's own.
constexpr std::array<UInt16, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Indexed as kLengthBase is, by symbol less 257: symbol 266 is entry 9, base 13 with 1 extra bit,
// so it covers lengths 13 and 14.
constexpr std::array<Byte, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 are Deflate64's own.
constexpr std::array<UInt32, kDistanceCodes> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
// Code 31 spans 49153 to 49153 + 16383 = 65536, which is exactly kWindow.
constexpr std::array<Byte, kDistanceCodes> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code-length code's lengths.
constexpr std::array<Byte, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

class Inflater64 {
public:
    Inflater64(ChunkSource& source, ChunkSink& sink, UInt64 limit)
        : m_in(source), m_out(kWindow, kMaxLength, limit, HistoryWindow::BeforeStart::kDamage, sink) {
        buildFixedCodes();
    }

    void run() {
        bool last = false;
        while (!last) {
            last = m_in.take(1) != 0;
            switch (m_in.take(2)) {
                case 0: storedBlock(); break;
                case 1: codedBlock(m_fixedLiterals, m_fixedDistances); break;
                case 2: dynamicCodes(); codedBlock(m_literals, m_distances); break;
                default: throw DataError{};
            }
            // Up to 8 zero bytes are supplied past the end before the reader itself throws, so a
            // block may seem to finish on bits that were never in the input.
            if (m_in.overran()) {
                throw DataError{};
            }
        }
        m_out.finish();
    }

private:
    void storedBlock() {
        // The reader loads whole bytes, so the bits it holds modulo 8 are the rest of the current
        // byte. The length field starts at the next full byte.
        m_in.alignToByte();
        const UInt32 length = m_in.take(16);
        // The length is followed by its complement: 0x0005 has to be followed by 0xFFFA.
        if ((m_in.take(16) ^ 0xFFFF) != length) {
            throw DataError{};
        }
        for (UInt32 i = 0; i < length; ++i) {
            m_out.put(static_cast<Byte>(m_in.take(8)));
        }
    }

    // Built once: a stream of many small fixed blocks costs no table
    // building per block.
    void buildFixedCodes() {
        // Symbols 286 and 287 get codes too, because only with them do the lengths fill the code
        // space: 24/128 + 152/256 + 112/512 = 1. codedBlock rejects them if they turn up.
        std::array<Byte, 288> literals{};
        std::fill(literals.begin(), literals.begin() + 144, 8);
        std::fill(literals.begin() + 144, literals.begin() + 256, 9);
        std::fill(literals.begin() + 256, literals.begin() + 280, 7);
        std::fill(literals.begin() + 280, literals.end(), 8);
        std::array<Byte, kDistanceCodes> distances{};
        distances.fill(5);
        m_fixedLiterals.build(literals.data(), literals.size());
        m_fixedDistances.build(distances.data(), distances.size());
    }

    void dynamicCodes() {
        const int literalCount = static_cast<int>(m_in.take(5)) + 257;
        const int distanceCount = static_cast<int>(m_in.take(5)) + 1;
        const int lengthCount = static_cast<int>(m_in.take(4)) + 4;
        if (literalCount > kLiteralLengthCodes) {
            throw DataError{};
        }
        // Lengths that are not sent stay 0, meaning no code. With lengthCount 4 only symbols 16,
        // 17, 18 and 0 can have one.
        std::array<Byte, kCodeLengthCodes> codeLengths{};
        for (int i = 0; i < lengthCount; ++i) {
            codeLengths[kCodeLengthOrder[i]] = static_cast<Byte>(m_in.take(3));
        }
        HuffmanDecoder lengthCode;
        if (!lengthCode.build(codeLengths.data(), codeLengths.size())) {
            throw DataError{};
        }
        // Literal/length and distance lengths run on as one sequence.
        std::array<Byte, kLiteralLengthCodes + kDistanceCodes> lengths{};
        const int total = literalCount + distanceCount;
        for (int at = 0; at < total;) {
            const int symbol = lengthCode.decode(m_in);
            if (symbol < 16) {
                lengths[at++] = static_cast<Byte>(symbol);
                continue;
            }
            // Stays 0 for symbols 17 and 18, which write runs of 3 to 10 and of 11 to 138 absent
            // codes.
            Byte repeated = 0;
            int times = 0;
            if (symbol == 16) {
                // Symbol 16 repeats the length before it, so it cannot come first. It may carry
                // the last literal length over into the distance lengths.
                if (at == 0) {
                    throw DataError{};
                }
                repeated = lengths[at - 1];
                times = 3 + static_cast<int>(m_in.take(2));
            } else if (symbol == 17) {
                times = 3 + static_cast<int>(m_in.take(3));
            } else {
                times = 11 + static_cast<int>(m_in.take(7));
            }
            // Keeps the run inside the announced total, and so inside the array: at most 286 + 32
            // entries.
            if (times > total - at) {
                throw DataError{};
            }
            std::fill_n(lengths.begin() + at, times, repeated);
            at += times;
        }
        // Without a code for the end-of-block symbol the block could never finish. The distance
        // lengths start right after the literalCount entries actually sent, not at a fixed offset.
        if (lengths[kEndOfBlock] == 0 || !m_literals.build(lengths.data(), literalCount) ||
            !m_distances.build(lengths.data() + literalCount, distanceCount)) {
            throw DataError{};
        }
    }

    void codedBlock(const HuffmanDecoder& literals, const HuffmanDecoder& distances) {
        for (;;) {
            const int symbol = literals.decode(m_in);
            if (symbol < kEndOfBlock) {
                m_out.put(static_cast<Byte>(symbol));
                continue;
            }
            if (symbol == kEndOfBlock) {
                return;
            }
            const std::size_t code = static_cast<std::size_t>(symbol - 257);
            // Only the fixed code can yield 286 or 287, which would index past both length tables.
            if (code >= kLengthBase.size()) {
                throw DataError{};
            }
            // The length's extra bits come before the distance code. Symbol 266 with extra bit 1
            // gives 13 + 1 = 14; a code with no extra bits takes 0 bits and adds 0.
            const std::size_t length = kLengthBase[code] + m_in.take(kLengthExtra[code]);
            const auto distanceCode = static_cast<std::size_t>(distances.decode(m_in));
            // No range check is needed on the code: both distance tables are built for at most 32
            // symbols, the size of these arrays.
            const std::size_t distance = kDistanceBase[distanceCode] + m_in.take(kDistanceExtra[distanceCode]);
            m_out.copy(distance, length);
            if (m_in.overran()) {
                throw DataError{};  // zeros past the end made this match
            }
        }
    }

    LsbBitReader m_in;
    HistoryWindow m_out;
    HuffmanDecoder m_fixedLiterals;
    HuffmanDecoder m_fixedDistances;
    HuffmanDecoder m_literals;
    HuffmanDecoder m_distances;
};

}  // namespace

CodecStatus inflate64(ChunkSource& source, ChunkSink& sink, UInt64 limit) {
    Inflater64 inflater(source, sink, limit);
    return runDecoder(inflater);
}

}  // namespace enginelib::codecs
