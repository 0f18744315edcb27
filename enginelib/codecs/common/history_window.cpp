#include "enginelib/codecs/common/history_window.h"

#include <algorithm>
#include <cstring>

namespace enginelib::codecs {
namespace {

// Output gathered between two hand-overs, beside the history kept.
constexpr std::size_t kSpan = 256 * 1024;

}  // namespace

HistoryWindow::HistoryWindow(std::size_t maxDistance, std::size_t maxLength, UInt64 limit, BeforeStart beforeStart,
                             ChunkSink& sink)
    : m_sink(sink),
      m_buffer(maxDistance + std::max(kSpan, maxLength)),
      m_maxDistance(maxDistance),
      m_limit(limit),
      m_zerosBefore(beforeStart == BeforeStart::kZeros),
      // The history starts as zeros, which only kZeros lets a match see.
      m_position(maxDistance),
      m_flushed(maxDistance) {}

void HistoryWindow::copy(std::size_t distance, std::size_t length) {
    if (distance == 0 || distance > m_maxDistance || (!m_zerosBefore && distance > produced()) ||
        length > m_buffer.size() - m_maxDistance) {
        throw DataError{};
    }
    if (length > m_buffer.size() - m_position) {
        makeRoom();
    }
    Byte* to = m_buffer.data() + m_position;
    const Byte* from = to - distance;
    if (distance >= length) {
        std::memcpy(to, from, length);
    } else {
        // The copy overlaps what it writes: a run repeating its last bytes.
        for (std::size_t i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    }
    m_position += length;
}

void HistoryWindow::makeRoom() {
    flush();
    // Keep what a match may still reach; it was handed over already.
    std::memmove(m_buffer.data(), m_buffer.data() + m_position - m_maxDistance, m_maxDistance);
    m_position = m_maxDistance;
    m_flushed = m_maxDistance;
}

void HistoryWindow::flush() {
    const std::size_t size = m_position - m_flushed;
    if (size == 0) {
        return;
    }
    if (m_handedOver + size > m_limit) {
        throw DataError{};
    }
    if (!m_sink.put(m_buffer.data() + m_flushed, size)) {
        throw OutputStopped{};
    }
    m_handedOver += size;
    m_flushed = m_position;
}

void HistoryWindow::finish() { flush(); }

}  // namespace enginelib::codecs
