// The decoded output of an LZ77 codec: the bytes a match may copy from
// (up to the codec's largest distance back), handed to the sink in large
// pieces as the buffer fills.
#pragma once

#include <cstddef>
#include <vector>

#include "enginelib/codecs/common/codec_stream.h"

namespace enginelib::codecs {

class HistoryWindow {
public:
    // What a match reaching before the first byte decoded copies.
    enum class BeforeStart {
        kDamage,  // nothing: the data is damaged (deflate)
        kZeros,   // zeros, as PKWARE's imploding and reducing leave them
    };

    // `maxDistance`: the farthest a match reaches back; `maxLength`: the
    // longest match; `limit`: how much output the data may make at most
    // (more is damage). Throws std::bad_alloc.
    HistoryWindow(std::size_t maxDistance, std::size_t maxLength, UInt64 limit, BeforeStart beforeStart,
                  ChunkSink& sink);

    void put(Byte byte) {
        if (m_position == m_buffer.size()) {
            makeRoom();
        }
        m_buffer[m_position++] = byte;
    }

    // Copies `length` bytes from `distance` back (1 is the last byte).
    void copy(std::size_t distance, std::size_t length);

    // Everything decoded so far.
    UInt64 produced() const { return m_handedOver + (m_position - m_flushed); }

    // Hands what is left to the sink.
    void finish();

private:
    void makeRoom();
    void flush();

    ChunkSink& m_sink;
    std::vector<Byte> m_buffer;
    const std::size_t m_maxDistance;
    const UInt64 m_limit;
    const bool m_zerosBefore;
    std::size_t m_position;  // where the next byte goes
    std::size_t m_flushed;   // bytes before it were handed over
    UInt64 m_handedOver = 0;
};

}  // namespace enginelib::codecs
