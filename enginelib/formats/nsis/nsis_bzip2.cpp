/*
 * Decodes the installers' bzip2 blocks one at a time and hands out their bytes in pieces of
 * whatever size the caller asks. read drives it all: it drains the current block through emit, and
 * calls readBlock only when nothing is left. readBlock parses the block's tables, has readSymbols
 * fill m_block with the sorted bytes, and has undoTransform turn that into a chain for emit to
 * follow. The bit buffer lives across blocks, which need not start on a byte boundary, and emit's
 * state lives across calls.
 */
#include "enginelib/formats/nsis/nsis_bzip2.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace enginelib::nsis {
namespace {

constexpr UInt32 kBlockMark = 0x31;
constexpr UInt32 kEndMark = 0x17;
// Installers compress with bzip2's largest blocks.
constexpr std::size_t kMaxBlock = 900000;
constexpr int kMaxCodeLength = 20;
constexpr UInt32 kMinTables = 2;
constexpr UInt32 kMaxTables = 6;
constexpr std::size_t kGroupSize = 50;
constexpr UInt32 kRunA = 0;
constexpr UInt32 kRunB = 1;

// A canonical Huffman code over up to 258 symbols, decoded bit by bit.
class HuffmanTable {
public:
    // False when the lengths are not a usable code.
    bool build(const std::vector<Byte>& lengths) {
        m_count.fill(0);
        for (const Byte length : lengths) {
            ++m_count[length];
        }
        UInt32 code = 0;
        UInt32 index = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            m_first[length] = code;
            m_index[length] = index;
            index += m_count[length];
            code = (code + m_count[length]) << 1;
        }
        m_symbols.resize(lengths.size());
        std::array<UInt32, kMaxCodeLength + 1> next = m_index;
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            m_symbols[next[lengths[symbol]]++] = static_cast<UInt16>(symbol);
        }
        return true;
    }

    // The symbol whose code `nextBit` spells, or -1 when none does.
    template <typename NextBit>
    int decode(NextBit nextBit) const {
        UInt32 code = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            UInt32 bit = 0;
            if (!nextBit(bit)) {
                return -1;
            }
            code = (code << 1) | bit;
            // The codes of one length are consecutive, so the distance from the first picks the
            // symbol. With the lengths 2, 1, 2, the bits 11 fail at length 1 (1 - 0 is not below
            // 1) and match at length 2: 3 - 2 = 1, slot 1 + 1, symbol 2.
            if (code - m_first[length] < m_count[length]) {
                return m_symbols[m_index[length] + code - m_first[length]];
            }
        }
        return -1;
    }

private:
    std::array<UInt32, kMaxCodeLength + 1> m_count{};
    std::array<UInt32, kMaxCodeLength + 1> m_first{};
    std::array<UInt32, kMaxCodeLength + 1> m_index{};
    std::vector<UInt16> m_symbols;
};

}  // namespace

bool Bzip2Decoder::bit(UInt32& value) { return bits(1, value); }

// Takes bits from the highest down. With 3 bits held and 8 wanted, one byte makes 11, the upper 8
// are returned and 3 stay. At most 24 bits are asked for at once, so the buffer never needs more
// than 31 valid bits; used ones simply shift out of the top.
bool Bzip2Decoder::bits(int count, UInt32& value) {
    while (m_bitCount < count) {
        if (m_input.available() == 0) {
            return false;
        }
        m_bitBuffer = (m_bitBuffer << 8) | *m_input.data();
        m_input.consume(1);
        m_bitCount += 8;
    }
    m_bitCount -= count;
    value = (m_bitBuffer >> m_bitCount) & ((1u << count) - 1);
    return true;
}

DecodeStatus Bzip2Decoder::read(Byte* out, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        // Both are tested because a block's last byte may be a repeat count, which leaves copies
        // to write when no block bytes remain. Reading the next block then would come too early.
        if (m_left > 0 || m_repeats > 0) {
            got += emit(out + got, size - got);
            continue;
        }
        // A failure or the end is kept in a member and reported only by a call that has produced
        // nothing. Bytes decoded before it are thus delivered first with kOk, and later calls
        // repeat the same answer without reading more input.
        if (m_failed != DecodeStatus::kOk) {
            return got > 0 ? DecodeStatus::kOk : m_failed;
        }
        if (m_ended) {
            return got > 0 ? DecodeStatus::kOk : DecodeStatus::kEnd;
        }
        const DecodeStatus status = readBlock();
        if (status == DecodeStatus::kEnd) {
            m_ended = true;
        } else if (status != DecodeStatus::kOk) {
            m_failed = status;
        }
    }
    return DecodeStatus::kOk;
}

DecodeStatus Bzip2Decoder::readBlock() {
    UInt32 mark = 0;
    if (!bits(8, mark)) {
        return DecodeStatus::kDamaged;
    }
    if (mark == kEndMark) {
        return DecodeStatus::kEnd;
    }
    UInt32 origin = 0;
    UInt32 used16 = 0;
    if (mark != kBlockMark || !bits(24, origin) || !bits(16, used16)) {
        return DecodeStatus::kDamaged;
    }
    std::vector<Byte> symbolOfIndex;
    // The byte values in use come as a two-level bitmap, highest bit first. Bit 6 of used16
    // announces a map for 0x60 to 0x6F, and bit 1 of that map adds 0x61. The list ends up in
    // ascending order, which the move-to-front decoding starts from.
    for (int high = 0; high < 16; ++high) {
        if ((used16 & (0x8000u >> high)) == 0) {
            continue;
        }
        UInt32 used = 0;
        if (!bits(16, used)) {
            return DecodeStatus::kDamaged;
        }
        for (int low = 0; low < 16; ++low) {
            if ((used & (0x8000u >> low)) != 0) {
                symbolOfIndex.push_back(static_cast<Byte>(high * 16 + low));
            }
        }
    }
    UInt32 tableCount = 0;
    UInt32 selectorCount = 0;
    if (symbolOfIndex.empty() || !bits(3, tableCount) || tableCount < kMinTables || tableCount > kMaxTables ||
        !bits(15, selectorCount) || selectorCount == 0) {
        return DecodeStatus::kDamaged;
    }
    // The selectors, move-to-front coded in unary.
    std::array<Byte, kMaxTables> order{};
    std::iota(order.begin(), order.end(), Byte{0});
    std::vector<Byte> selectors(selectorCount);
    for (Byte& selector : selectors) {
        UInt32 rank = 0;
        UInt32 more = 0;
        while (true) {
            if (!bit(more)) {
                return DecodeStatus::kDamaged;
            }
            if (more == 0) {
                break;
            }
            if (++rank >= tableCount) {
                return DecodeStatus::kDamaged;
            }
        }
        // With the order 0, 1, 2, the bits 110 give rank 2: table 2 is chosen and the order
        // becomes 2, 0, 1. The copy runs backward because the ranges overlap.
        const Byte table = order[rank];
        std::copy_backward(order.begin(), order.begin() + rank, order.begin() + rank + 1);
        order[0] = table;
        selector = table;
    }
    // Each table's code lengths, as deltas from the previous one.
    const std::size_t alphabetSize = symbolOfIndex.size() + 2;
    std::vector<std::vector<Byte>> lengths(tableCount, std::vector<Byte>(alphabetSize));
    for (std::vector<Byte>& table : lengths) {
        UInt32 length = 0;
        if (!bits(5, length)) {
            return DecodeStatus::kDamaged;
        }
        for (Byte& symbolLength : table) {
            while (true) {
                UInt32 change = 0;
                UInt32 down = 0;
                // Checked before each bit, so a length is in range whenever it is stored. From 5,
                // the bits 10 make 6, 11 make 4, and 0 keeps the value, which is also where the
                // next symbol starts.
                if (length < 1 || length > kMaxCodeLength || !bit(change)) {
                    return DecodeStatus::kDamaged;
                }
                if (change == 0) {
                    break;
                }
                if (!bit(down)) {
                    return DecodeStatus::kDamaged;
                }
                length = down != 0 ? length - 1 : length + 1;
            }
            symbolLength = static_cast<Byte>(length);
        }
    }
    const DecodeStatus symbols = readSymbols(selectors, lengths, symbolOfIndex);
    if (symbols != DecodeStatus::kOk) {
        return symbols;
    }
    // The origin indexes m_block in undoTransform. This also refuses an empty block, so a block
    // that succeeds has bytes for read to emit.
    if (origin >= m_blockSize) {
        return DecodeStatus::kDamaged;
    }
    undoTransform(origin);
    return DecodeStatus::kOk;
}

DecodeStatus Bzip2Decoder::readSymbols(const std::vector<Byte>& selectors,
                                       const std::vector<std::vector<Byte>>& lengths,
                                       const std::vector<Byte>& symbolOfIndex) {
    std::vector<HuffmanTable> tables(lengths.size());
    for (std::size_t t = 0; t < lengths.size(); ++t) {
        tables[t].build(lengths[t]);
    }
    const auto endOfBlock = static_cast<int>(symbolOfIndex.size() + 1);
    std::vector<Byte> recent(symbolOfIndex);
    // Grown as the symbols come: most blocks are far below the largest.
    m_block.clear();
    std::size_t run = 0;
    UInt32 runWeight = 1;
    const auto nextBit = [this](UInt32& value) { return bit(value); };
    for (std::size_t decoded = 0;; ++decoded) {
        // Each selector serves 50 symbols: symbols 0 to 49 use the first, symbol 50 the second.
        // The end-of-block symbol counts too.
        const std::size_t group = decoded / kGroupSize;
        if (group >= selectors.size()) {
            return DecodeStatus::kDamaged;
        }
        const int symbol = tables[selectors[group]].decode(nextBit);
        if (symbol < 0) {
            return DecodeStatus::kDamaged;
        }
        if (static_cast<UInt32>(symbol) == kRunA || static_cast<UInt32>(symbol) == kRunB) {
            // Run lengths are written in digits worth 1 or 2, lowest first, with the weight
            // doubling: A then B is 1 + 2 * 2 = 5. The limit below stops the loop long before the
            // weight could overflow.
            run += static_cast<std::size_t>(runWeight) << symbol;
            runWeight <<= 1;
            if (run > kMaxBlock) {
                return DecodeStatus::kDamaged;
            }
            continue;
        }
        // The run is written when another symbol ends it, the end of block included, and before
        // that symbol moves the front byte it repeats.
        if (run > 0) {
            if (m_block.size() + run > kMaxBlock) {
                return DecodeStatus::kDamaged;
            }
            m_block.insert(m_block.end(), run, recent[0]);
            run = 0;
            runWeight = 1;
        }
        if (symbol == endOfBlock) {
            m_blockSize = m_block.size();
            return DecodeStatus::kOk;
        }
        if (m_block.size() >= kMaxBlock) {
            return DecodeStatus::kDamaged;
        }
        // Symbol 2 means rank 1, as 0 and 1 are the run digits. With a, b, c as recent bytes,
        // symbol 3 gives c and leaves c, a, b. The end-of-block symbol was handled above, so the
        // rank stays inside the list.
        const auto rank = static_cast<std::size_t>(symbol - 1);
        const Byte value = recent[rank];
        std::copy_backward(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(rank),
                           recent.begin() + static_cast<std::ptrdiff_t>(rank) + 1);
        recent[0] = value;
        m_block.push_back(value);
    }
}

// Links each position of the sorted block to the next byte of the original,
// in the upper bits beside each byte.
void Bzip2Decoder::undoTransform(UInt32 origin) {
    std::array<UInt32, 256> start{};
    for (std::size_t i = 0; i < m_blockSize; ++i) {
        ++start[m_block[i] & 0xFF];
    }
    UInt32 sum = 0;
    // Turns the counts into the first sorted position of each byte value: two a and one b give 0
    // for a and 2 for b.
    for (UInt32& count : start) {
        const UInt32 here = count;
        count = sum;
        sum += here;
    }
    for (std::size_t i = 0; i < m_blockSize; ++i) {
        const Byte value = static_cast<Byte>(m_block[i] & 0xFF);
        // For the block "ba" with origin 0, entry 1 gets link 0 and entry 0 gets link 1; starting
        // at 1, emit yields a, then b. Links fit the upper 24 bits because a block has at most
        // 900000 bytes. The mask above is needed since an earlier pass may already have set an
        // entry's link.
        m_block[start[value]++] |= static_cast<UInt32>(i) << 8;
    }
    m_position = m_block[origin] >> 8;
    m_left = m_blockSize;
    m_lastByte = -1;
    m_runLength = 0;
}

// Undoes the run-length coding as the block's bytes come out: four equal
// bytes are followed by a count of further copies.
std::size_t Bzip2Decoder::emit(Byte* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (m_repeats > 0) {
            const std::size_t count = std::min(m_repeats, size - done);
            std::fill_n(out + done, count, m_repeatByte);
            done += count;
            m_repeats -= count;
            continue;
        }
        if (m_left == 0) {
            break;
        }
        const UInt32 link = m_block[m_position];
        const auto value = static_cast<Byte>(link & 0xFF);
        m_position = link >> 8;
        --m_left;
        // The byte after four equal ones is a count, not data: aaaa followed by 3 comes out as
        // seven a, and a count of 0 adds nothing. Setting m_lastByte to -1, which equals no byte,
        // makes a further a start a new run.
        if (m_runLength == 4) {
            m_repeatByte = static_cast<Byte>(m_lastByte);
            m_repeats = value;
            m_runLength = 0;
            m_lastByte = -1;
            continue;
        }
        m_runLength = value == m_lastByte ? m_runLength + 1 : 1;
        m_lastByte = value;
        out[done++] = value;
    }
    return done;
}

}  // namespace enginelib::nsis
