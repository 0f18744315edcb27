#include "enginelib/codecs/shrink/shrink_decoder.h"

#include <algorithm>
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

class Unshrinker {
public:
    Unshrinker(ChunkSource& source, ChunkSink& sink, UInt64 size)
        : m_in(source), m_sink(sink), m_size(size), m_prefix(kCodes, kUnused), m_suffix(kCodes, 0),
          m_string(kCodes + 1) {
        for (UInt32 code = 0; code < kControl; ++code) {
            m_suffix[code] = static_cast<Byte>(code);
        }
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
            case kPartialClear: partialClear(); break;
            default: throw DataError{};
        }
    }

    // Forgets every string that no other string extends.
    void partialClear() {
        std::vector<bool> extended(kCodes, false);
        for (UInt32 code = kFirstFree; code < kCodes; ++code) {
            if (m_prefix[code] != kUnused) {
                extended[m_prefix[code]] = true;
            }
        }
        for (UInt32 code = kFirstFree; code < kCodes; ++code) {
            if (!extended[code]) {
                m_prefix[code] = kUnused;
            }
        }
        m_nextFree = kFirstFree;
        advanceFree();
    }

    void advanceFree() {
        while (m_nextFree < kCodes && m_prefix[m_nextFree] != kUnused) {
            ++m_nextFree;
        }
    }

    UInt32 decodeOne(UInt32 code, std::optional<UInt32> previous) {
        const bool known = code < kControl || (code < kCodes && m_prefix[code] != kUnused);
        std::size_t length = 0;
        if (known) {
            length = spell(code);
        } else if (previous && code == m_nextFree) {
            // The string being defined: the previous one and its own first byte.
            length = spell(*previous);
            m_string[length] = m_string[0];
            ++length;
        } else {
            throw DataError{};
        }
        if (previous && m_nextFree < kCodes) {
            m_prefix[m_nextFree] = static_cast<UInt16>(*previous);
            m_suffix[m_nextFree] = m_string[0];
            advanceFree();
        }
        emit(length);
        return code;
    }

    // The string of `code` into m_string; its length. A chain longer than
    // the table (a loop a damaged table can make) is damage.
    std::size_t spell(UInt32 code) {
        std::size_t length = 0;
        for (UInt32 at = code;; at = m_prefix[at]) {
            if (length == m_string.size()) {
                throw DataError{};
            }
            m_string[length++] = m_suffix[at];
            if (at < kControl) {
                break;
            }
            if (m_prefix[at] == kUnused) {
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
    UInt32 m_nextFree = kFirstFree;
    std::vector<UInt16> m_prefix;  // kUnused: the code is free
    std::vector<Byte> m_suffix;
    std::vector<Byte> m_string;    // the string being spelled, and one byte more
    std::vector<Byte> m_output;
};

}  // namespace

CodecStatus unshrink(ChunkSource& source, ChunkSink& sink, UInt64 size) {
    Unshrinker unshrinker(source, sink, size);
    try {
        unshrinker.run();
    } catch (const DataError&) {
        return CodecStatus::kDataError;
    } catch (const OutputStopped&) {
        return CodecStatus::kOutputStopped;
    }
    return CodecStatus::kOk;
}

}  // namespace enginelib::codecs
