/*
 * Decodes one LZX chunk at a time into the caller's buffer. A decoder object holds the Huffman
 * tables and the code lengths, while a ChunkDecoding made for each call holds the bit position,
 * the output position and the three repeat offsets. Its loop reads a block header, then either the
 * codes and the symbols coded with them or raw bytes, until the output is full. Code lengths and
 * repeat offsets carry over from block to block, so blocks must be decoded in order. The x86 call
 * translation is undone last, over the finished output.
 */
#include "enginelib/formats/wim/lzx_decoder.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/wim/match_copy.h"
#include "enginelib/formats/wim/word_bit_reader.h"

namespace enginelib::wim {
namespace {

constexpr unsigned kVerbatimBlock = 1;
constexpr unsigned kAlignedBlock = 2;
constexpr unsigned kUncompressedBlock = 3;
constexpr std::size_t kDefaultBlockSize = 32768;
constexpr std::size_t kMinMatch = 2;
constexpr unsigned kLengthHeaders = 7;
constexpr std::size_t kPretreeSymbols = 20;
constexpr std::size_t kAlignedSymbols = 8;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMainTableBits = 11;
constexpr unsigned kSmallTableBits = 7;
constexpr Int32 kTranslationSize = 12000000;
constexpr std::size_t kRepeatSlots = 3;

// Footer bits and base offset of every position slot.
struct PositionSlots {
    std::array<Byte, 50> footerBits{};
    std::array<UInt32, 50> base{};

    // Each slot starts where the one before it ends. Slots 0 to 3 have no footer bits and bases 0
    // to 3; slots 4 and 5 have one bit and bases 4 and 6; slot 6 has two bits and base 8. From
    // slot 36 on the width stays at 17 bits.
    constexpr PositionSlots() {
        UInt32 next = 0;
        for (unsigned slot = 0; slot < 50; ++slot) {
            footerBits[slot] = static_cast<Byte>(slot < 4 ? 0 : std::min(slot / 2 - 1, 17u));
            base[slot] = next;
            next += UInt32{1} << footerBits[slot];
        }
    }
};
constexpr PositionSlots kSlots;

// Undoes the translation of x86 call targets (E8 opcodes) to absolute
// positions within the chunk.
void untranslateCalls(Byte* data, std::size_t size) {
    if (size <= 10) {
        return;
    }
    // An opcode in the last 10 bytes is left as it is, so the 4 operand bytes read and written
    // below are always inside the data.
    const std::size_t stop = size - 10;
    std::size_t at = 0;
    while (at < stop) {
        const void* found = std::memchr(data + at, 0xE8, stop - at);
        if (found == nullptr) {
            return;
        }
        at = static_cast<std::size_t>(static_cast<const Byte*>(found) - data);
        const Int32 absolute = static_cast<Int32>(le32(data + at + 1));
        const Int32 position = static_cast<Int32>(at);
        // At position 100 a stored 1100 becomes 1000, the distance from the opcode. A stored -50
        // becomes 11999950, the wrapped form of a negative value. Values outside this range were
        // not translated and stay.
        if (absolute >= -position && absolute < kTranslationSize) {
            const Int32 relative = absolute >= 0 ? absolute - position : absolute + kTranslationSize;
            const UInt32 stored = static_cast<UInt32>(relative);
            const Byte bytes[4] = {static_cast<Byte>(stored), static_cast<Byte>(stored >> 8),
                                   static_cast<Byte>(stored >> 16), static_cast<Byte>(stored >> 24)};
            std::memcpy(data + at + 1, bytes, 4);
        }
        // Steps over the opcode and its operand, so that an E8 byte inside the operand is not
        // taken for another call.
        at += 5;
    }
}

}  // namespace

// The state of one chunk's decoding: its bits, output and repeat offsets.
class LzxDecoder::ChunkDecoding {
public:
    ChunkDecoding(LzxDecoder& codes, const Byte* input, std::size_t inSize, Byte* out, std::size_t outSize)
        : m_codes(codes), m_bits(input, inSize), m_out(out), m_outSize(outSize) {}

    // `blockEnd` is where the current block should stop, and m_at is how far the output really
    // got. False on the first damaged block, with the output then partly written.
    bool run() {
        std::size_t blockEnd = 0;
        while (blockEnd < m_outSize) {
            const unsigned type = m_bits.read(3);
            std::size_t blockSize = kDefaultBlockSize;
            if (m_bits.read(1) == 0) {
                blockSize = m_bits.read(16);
                // A window of 64 KiB or more takes blocks whose size needs more bits.
                if (m_codes.m_windowSize >= 65536) {
                    // The 16 bits read first are the high part: 0x0100 followed by 0x00 gives
                    // 65536.
                    blockSize = blockSize << 8 | m_bits.read(8);
                }
            }
            if (blockSize == 0 || blockSize > m_outSize - blockEnd) {
                return false;
            }
            blockEnd += blockSize;
            bool decoded = false;
            switch (type) {
                case kVerbatimBlock:
                case kAlignedBlock:
                    decoded = readCodes(type == kAlignedBlock) && decodeBlock(blockEnd, type == kAlignedBlock);
                    break;
                case kUncompressedBlock:
                    decoded = copyBlock(blockSize);
                    break;
                default:
                    return false;
            }
            if (!decoded) {
                return false;
            }
            // A match may run past its block's end, though not past the output's. The next block's
            // size then counts from where the output stands.
            blockEnd = std::max(blockEnd, m_at);
        }
        // This has to wait for the last block: matches copy earlier output in its translated form,
        // and changing it sooner would corrupt them.
        untranslateCalls(m_out, m_outSize);
        return true;
    }

private:
    // The reads follow the order of the stream: the aligned code if there is one, the main code's
    // literals, its match symbols, then the length code. The two parts of the main code have a
    // pretree each. With 30 position slots the main code has 256 + 240 = 496 symbols.
    bool readCodes(bool aligned) {
        if (aligned) {
            std::array<Byte, kAlignedSymbols> lengths{};
            for (Byte& length : lengths) {
                length = static_cast<Byte>(m_bits.read(3));
            }
            if (!m_codes.m_aligned.build(lengths.data(), lengths.size(), 7, kSmallTableBits)) {
                return false;
            }
        }
        const std::size_t mainSymbols = 256 + 8 * std::size_t{m_codes.m_positionSlots};
        return readLengths(m_codes.m_mainLengths.data(), 256) &&
               readLengths(m_codes.m_mainLengths.data() + 256, mainSymbols - 256) &&
               m_codes.m_main.build(m_codes.m_mainLengths.data(), mainSymbols, kMaxCodeLength, kMainTableBits) &&
               readLengths(m_codes.m_lengthLengths.data(), kLengthSymbols) &&
               m_codes.m_length.build(m_codes.m_lengthLengths.data(), kLengthSymbols, kMaxCodeLength,
                                      kMainTableBits);
    }

    // Code lengths as differences from the previous block's, through a
    // pretree of their own.
    bool readLengths(Byte* lengths, std::size_t count) {
        std::array<Byte, kPretreeSymbols> pretreeLengths{};
        for (Byte& length : pretreeLengths) {
            length = static_cast<Byte>(m_bits.read(4));
        }
        HuffmanTable& pretree = m_codes.m_pretree;
        if (!pretree.build(pretreeLengths.data(), pretreeLengths.size(), 15, kSmallTableBits)) {
            return false;
        }
        std::size_t at = 0;
        while (at < count) {
            const UInt32 symbol = nextSymbol(pretree);
            if (symbol <= 16) {
                // The pretree symbol is subtracted from the old length modulo 17: an old length of
                // 3 and symbol 5 give 15.
                lengths[at] = static_cast<Byte>((lengths[at] + 17 - symbol) % 17);
                ++at;
                continue;
            }
            std::size_t run = 0;
            Byte value = 0;
            // Symbol 17 stands for 4 to 19 zero lengths and 18 for 20 to 51. Symbol 19 repeats one
            // new length 4 or 5 times, its difference taken from the old length at the run's start
            // only.
            if (symbol == 17) {
                run = 4 + m_bits.read(4);
            } else if (symbol == 18) {
                run = 20 + m_bits.read(5);
            } else if (symbol == 19) {
                run = 4 + m_bits.read(1);
                const UInt32 same = nextSymbol(pretree);
                // Refuses both a nested run symbol and nextSymbol's failure value.
                if (same > 16) {
                    return false;
                }
                value = static_cast<Byte>((lengths[at] + 17 - same) % 17);
            } else {
                return false;  // no code: nextSymbol's failure
            }
            // A run that is longer than the lengths still to fill is cut, not refused.
            run = std::min(run, count - at);
            std::fill_n(lengths + at, run, value);
            at += run;
        }
        return true;
    }

    // The next symbol of `table`, or a value past every alphabet when the
    // bits match no code.
    UInt32 nextSymbol(const HuffmanTable& table) {
        unsigned length = 0;
        const UInt32 symbol = table.decode(m_bits.window(), length);
        if (length == 0) {
            return UINT32_MAX;
        }
        m_bits.consume(length);
        m_bits.refill();
        return symbol;
    }

    // The loop works on local copies of the state: the output's byte
    // stores could alias members, which would then be reloaded each time.
    bool decodeBlock(std::size_t blockEnd, bool aligned) {
        const HuffmanTable::View main = m_codes.m_main.view();
        const HuffmanTable::View lengthCode = m_codes.m_length.view();
        // For a verbatim block this table may be empty or left from an earlier block; it is
        // consulted only when `aligned` is set.
        const HuffmanTable::View alignedCode = m_codes.m_aligned.view();
        WordBitReader bits = m_bits;
        std::array<UInt32, kRepeatSlots> repeats = m_repeats;
        Byte* const out = m_out;
        const std::size_t outSize = m_outSize;
        std::size_t at = m_at;
        bool good = true;
        while (at < blockEnd) {
            unsigned codeLength = 0;
            UInt32 symbol = main.decode(bits.window(), codeLength);
            if (codeLength == 0) {
                good = false;
                break;
            }
            bits.consume(codeLength);
            if (symbol < 256) {
                out[at++] = static_cast<Byte>(symbol);
                bits.refill();
                continue;
            }
            // The low 3 bits are the length header and the rest is the position slot. Symbol 299
            // gives 43, so slot 5 and header 3, a match of 5 bytes.
            symbol -= 256;
            std::size_t matchLength = symbol & 7;
            const unsigned slot = symbol >> 3;
            if (matchLength == kLengthHeaders) {
                // 17 bits at least remain after one code: no refill needed.
                const UInt32 extra = lengthCode.decode(bits.window(), codeLength);
                if (codeLength == 0) {
                    good = false;
                    break;
                }
                bits.consume(codeLength);
                matchLength += extra;
            }
            matchLength += kMinMatch;
            bits.refill();
            std::size_t offset = 0;
            if (slot < kRepeatSlots) {
                offset = repeats[slot];
                // The used offset trades places with the first one; the third is not shifted down.
                // Slot 0 changes nothing.
                repeats[slot] = repeats[0];
                repeats[0] = static_cast<UInt32>(offset);
            } else {
                const unsigned footer = kSlots.footerBits[slot];
                UInt32 formatted = kSlots.base[slot];
                if (aligned && footer >= 3) {
                    // The aligned code supplies only the low 3 bits, the plain bits before it the
                    // higher ones. Slot 8 has base 16 and 3 footer bits, so no plain bits are
                    // read, and a low part of 5 gives 21, an offset of 19.
                    formatted += bits.read(footer - 3) << 3;
                    const UInt32 low = alignedCode.decode(bits.window(), codeLength);
                    if (codeLength == 0) {
                        good = false;
                        break;
                    }
                    bits.consume(codeLength);
                    bits.refill();
                    formatted += low;
                } else {
                    formatted += bits.read(footer);
                }
                // Formatted offsets 0 to 2 belong to the repeat slots. From slot 3 on the value is
                // at least 3, so this cannot go below 1.
                offset = formatted - 2;
                repeats[2] = repeats[1];
                repeats[1] = repeats[0];
                repeats[0] = static_cast<UInt32>(offset);
            }
            // An offset of 0 can come only from repeat offsets loaded by an uncompressed block.
            // One greater than `at` would reach before the chunk's start.
            if (offset == 0 || offset > at || matchLength > outSize - at) {
                good = false;
                break;
            }
            copyMatch(out + at, offset, matchLength);
            at += matchLength;
        }
        // The next block continues from these bits, offsets and output position.
        m_bits = bits;
        m_repeats = repeats;
        m_at = at;
        return good;
    }

    // An uncompressed block: bits up to the next word (one word when
    // already there), the three repeat offsets, the bytes, and a padding
    // byte after an odd count.
    bool copyBlock(std::size_t blockSize) {
        if (blockSize > m_outSize - m_at) {
            return false;
        }
        const unsigned partial = m_bits.bitCount() % 16;
        m_bits.consume(partial == 0 ? 16 : partial);
        m_bits.rewindTo(0);
        // Three 4-byte offsets and the data must be present; the padding byte is not required,
        // which is why the skip below is capped at what is left.
        if (m_bits.bytesLeft() < 12 + blockSize) {
            return false;
        }
        for (UInt32& repeat : m_repeats) {
            // These replace the current offsets and are what the next compressed block starts
            // with.
            repeat = le32(m_bits.position());
            m_bits.skipBytes(4);
        }
        std::memcpy(m_out + m_at, m_bits.position(), blockSize);
        m_at += blockSize;
        m_bits.skipBytes(std::min(m_bits.bytesLeft(), blockSize + (blockSize & 1)));
        m_bits.refill();
        return true;
    }

    LzxDecoder& m_codes;
    WordBitReader m_bits;
    Byte* m_out;
    const std::size_t m_outSize;
    std::size_t m_at = 0;
    std::array<UInt32, kRepeatSlots> m_repeats{1, 1, 1};
};

// The slot count must cover the window. Slots below 30 span 32 KiB and two more double that, up to
// 36 slots for 256 KiB. From there each slot adds only 128 KiB, so the last steps are 2, 4 and 8
// slots.
std::optional<LzxDecoder> LzxDecoder::forChunkSize(UInt32 chunkSize) {
    constexpr std::array<unsigned, 7> kSlotsByOrder{30, 32, 34, 36, 38, 42, 50};
    for (unsigned order = 15; order <= 21; ++order) {
        if (chunkSize == UInt32{1} << order) {
            return LzxDecoder(chunkSize, kSlotsByOrder[order - 15]);
        }
    }
    return std::nullopt;
}

bool LzxDecoder::decode(const Byte* input, std::size_t inSize, Byte* out, std::size_t outSize) {
    // The first block's lengths are differences from zero. Lengths kept from the chunk decoded
    // before would give wrong codes. The tables need no reset, as each is rebuilt before it is
    // used.
    m_mainLengths.fill(0);
    m_lengthLengths.fill(0);
    ChunkDecoding chunk(*this, input, inSize, out, outSize);
    return chunk.run();
}

}  // namespace enginelib::wim
