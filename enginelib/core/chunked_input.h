// A stream's bytes for a decoder that takes them in order: all of them in
// place when the stream lies in memory, else a buffer at a time. Each read
// goes to its own position: the callee of a write may have read the same
// stream in between (a nested call on the archive). The first failure is
// kept.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib {

class ChunkedInput {
public:
    // Reads through `buffer`, whose size is the chunk, unless the stream
    // lends its memory.
    ChunkedInput(IInStream& stream, UInt64 streamSize, std::vector<Byte>& buffer);

    const Byte* data() const { return m_next; }
    std::size_t available() const { return m_available; }
    void consume(std::size_t count) {
        m_next += count;
        m_available -= count;
    }

    // Takes back the last `count` bytes consumed, at most kMaxReturned.
    void unconsume(std::size_t count) {
        m_next -= count;
        m_available += count;
    }

    // Reads on until `wanted` bytes are available or the stream ends. The
    // last bytes consumed stay in the buffer, for `unconsume`. False when
    // the stream failed.
    bool fill(std::size_t wanted);

    // Every byte of the stream has been consumed.
    bool atEnd() const { return m_available == 0 && m_ended; }
    // No more bytes will come than those available.
    bool ended() const { return m_ended; }

    void skipZeros();

    template <std::size_t N>
    bool startsWith(const std::array<Byte, N>& magic) const {
        return m_available >= N && std::equal(magic.begin(), magic.end(), m_next);
    }

    HRESULT failure() const { return m_failure; }

private:
    BoundedReader m_reader;
    std::vector<Byte>& m_buffer;
    const Byte* m_next;
    std::size_t m_available = 0;
    UInt64 m_position = 0;
    bool m_ended = false;
    HRESULT m_failure = S_OK;
};

}  // namespace enginelib
