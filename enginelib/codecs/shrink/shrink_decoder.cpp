#include "enginelib/codecs/shrink/shrink_decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "enginelib/codecs/common/lsb_bit_reader.h"

namespace enginelib::codecs {
namespace {

constexpr int kFirstCodeBits = 9;
constexpr int kLastCodeBits = 13;
constexpr std::size_t kCodes = std::size_t{1} << kLastCodeBits;
constexpr UInt32 kControl = 256;
constexpr UInt32 kFirstFree = 257;
constexpr UInt32 kWiden = 1;
constexpr UInt32 kPartialClear = 2;
constexpr UInt16 kUnused = 0xFFFF;

// The codes above the literals: which are free (the lowest is taken
// next), and which are leaves (no other code extends them), which a
// partial clear frees. Each costs in proportion to the codes it changes,
// so clears the data repeats cost no scan of the whole table.
class CodeTable {
public:
    CodeTable() : m_prefix(kCodes, kUnused), m_suffix(kCodes, 0), m_children(kCodes, 0), m_leafAt(kCodes, kNoLeaf) {
        for (UInt32 code = 0; code < kControl; ++code) {
            m_suffix[code] = static_cast<Byte>(code);
        }
        m_free.fill(~UInt64{0});
        for (UInt32 code = 0; code < kFirstFree; ++code) {
            m_free[code / 64] &= ~(UInt64{1} << (code % 64));
        }
    }

    bool known(UInt32 code) const { return code < kControl || (code < kCodes && m_prefix[code] != kUnused); }
    UInt16 prefix(UInt32 code) const { return m_prefix[code]; }
    Byte suffix(UInt32 code) const { return m_suffix[code]; }

    // The code the next string takes, or kCodes when the table is full.
    UInt32 nextFree() const {
        for (std::size_t word = 0; word < m_free.size(); ++word) {
            if (m_free[word] != 0) {
                return static_cast<UInt32>(word * 64 + static_cast<std::size_t>(__builtin_ctzll(m_free[word])));
            }
        }
        return kCodes;
    }

    void add(UInt32 code, UInt32 prefix, Byte suffix) {
        m_prefix[code] = static_cast<UInt16>(prefix);
        m_suffix[code] = suffix;
        m_free[code / 64] &= ~(UInt64{1} << (code % 64));
        // Codes whose prefix this slot was before it was freed still count.
        if (m_children[code] == 0) {
            addLeaf(code);
        }
        if (prefix >= kFirstFree && m_children[prefix]++ == 0) {
            removeLeaf(prefix);
        }
    }

    // Frees every code no other code extends (those it makes leaves stay).
    void partialClear() {
        const std::vector<UInt16> freed = std::move(m_leaves);
        m_leaves.clear();
        for (const UInt16 code : freed) {
            m_leafAt[code] = kNoLeaf;
            m_free[code / 64] |= UInt64{1} << (code % 64);
        }
        for (const UInt16 code : freed) {
            const UInt16 prefix = m_prefix[code];
            m_prefix[code] = kUnused;
            if (prefix >= kFirstFree && --m_children[prefix] == 0 && m_prefix[prefix] != kUnused) {
                addLeaf(prefix);
            }
        }
    }

private:
    static constexpr UInt16 kNoLeaf = 0xFFFF;

    void addLeaf(UInt32 code) {
        m_leafAt[code] = static_cast<UInt16>(m_leaves.size());
        m_leaves.push_back(static_cast<UInt16>(code));
    }
    void removeLeaf(UInt32 code) {
        const UInt16 at = m_leafAt[code];
        if (at == kNoLeaf) {
            return;
        }
        m_leaves[at] = m_leaves.back();
        m_leafAt[m_leaves[at]] = at;
        m_leaves.pop_back();
        m_leafAt[code] = kNoLeaf;
    }

    std::vector<UInt16> m_prefix;  // kUnused: the code is free
    std::vector<Byte> m_suffix;
    std::vector<UInt16> m_children;  // assigned codes whose prefix is this slot
    std::vector<UInt16> m_leaves;
    std::vector<UInt16> m_leafAt;  // each leaf's place in m_leaves
    std::array<UInt64, kCodes / 64> m_free{};
};

class Unshrinker {
public:
    Unshrinker(ChunkSource& source, ChunkSink& sink, UInt64 size)
        : m_in(source), m_sink(sink), m_size(size), m_string(kCodes + 1) {
        m_output.reserve(kChunk);
    }

    void run() {
        std::optional<UInt32> previous;
        while (m_produced < m_size) {
            if (!hasCode()) {
                break;
            }
            const UInt32 code = m_in.take(m_codeBits);
            if (code == kControl) {
                control();
                continue;
            }
            previous = decodeOne(code, previous);
        }
        flush();
        if (m_in.overran()) {
            throw DataError{};
        }
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    // Another whole code is left in the input (the data ends with the
    // last full code; bits after it are padding).
    bool hasCode() {
        m_in.fill(m_codeBits);
        return m_in.holdsInputBits(m_codeBits);
    }

    void control() {
        switch (m_in.take(m_codeBits)) {
            case kWiden:
                if (m_codeBits == kLastCodeBits) {
                    throw DataError{};
                }
                ++m_codeBits;
                break;
            case kPartialClear: m_table.partialClear(); break;
            default: throw DataError{};
        }
    }

    UInt32 decodeOne(UInt32 code, std::optional<UInt32> previous) {
        const UInt32 next = m_table.nextFree();
        std::size_t length = 0;
        if (m_table.known(code)) {
            length = spell(code);
        } else if (previous && code == next) {
            // The string being defined: the previous one and its own first byte.
            length = spell(*previous);
            m_string[length] = m_string[0];
            ++length;
        } else {
            throw DataError{};
        }
        if (previous && next < kCodes) {
            m_table.add(next, *previous, m_string[0]);
        }
        emit(length);
        return code;
    }

    // The string of `code` into m_string; its length. A chain longer than
    // the table (a loop a damaged table can make) is damage.
    std::size_t spell(UInt32 code) {
        std::size_t length = 0;
        for (UInt32 at = code;; at = m_table.prefix(at)) {
            if (length == kCodes) {
                throw DataError{};
            }
            m_string[length++] = m_table.suffix(at);
            if (at < kControl) {
                break;
            }
            if (!m_table.known(m_table.prefix(at))) {
                throw DataError{};
            }
        }
        std::reverse(m_string.begin(), m_string.begin() + static_cast<std::ptrdiff_t>(length));
        return length;
    }

    void emit(std::size_t length) {
        if (length > m_size - m_produced) {
            throw DataError{};
        }
        m_output.insert(m_output.end(), m_string.begin(), m_string.begin() + static_cast<std::ptrdiff_t>(length));
        m_produced += length;
        if (m_output.size() >= kChunk) {
            flush();
        }
    }

    void flush() {
        if (!m_output.empty() && !m_sink.put(m_output.data(), m_output.size())) {
            throw OutputStopped{};
        }
        m_output.clear();
    }

    LsbBitReader m_in;
    ChunkSink& m_sink;
    const UInt64 m_size;
    UInt64 m_produced = 0;
    int m_codeBits = kFirstCodeBits;
    CodeTable m_table;
    std::vector<Byte> m_string;  // the string being spelled, and one byte more
    std::vector<Byte> m_output;
};

}  // namespace

CodecStatus unshrink(ChunkSource& source, ChunkSink& sink, UInt64 size) {
    Unshrinker unshrinker(source, sink, size);
    return runDecoder(unshrinker);
}

}  // namespace enginelib::codecs
