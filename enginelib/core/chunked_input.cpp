/*
 * Presents a stream as a run of unread bytes at m_next. Memory lent by the stream is used whole
 * from the start, with m_ended set so that fill never touches the buffer; otherwise fill slides
 * the unread bytes forward and tops the buffer up.
 */
#include "enginelib/core/chunked_input.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "enginelib/core/inflater.h"
#include "enginelib/core/stream_memory.h"

namespace enginelib {

ChunkedInput::ChunkedInput(IInStream& stream, UInt64 streamSize, std::vector<Byte>& buffer)
    : m_reader(stream, streamSize), m_buffer(buffer), m_next(buffer.data()) {
    const std::optional<StreamMemory> memory = streamMemory(stream);
    if (memory && memory->size >= streamSize && streamSize <= std::numeric_limits<std::size_t>::max()) {
        m_next = memory->data;
        m_available = static_cast<std::size_t>(streamSize);
        m_position = streamSize;
        m_ended = true;
    }
}

bool ChunkedInput::fill(std::size_t wanted) {
    if (m_available < wanted && !m_ended && m_failure == S_OK) {
        // Consumed bytes kept for unconsume move along with the unread ones; the two ranges may
        // overlap, hence memmove.
        const std::size_t kept = std::min(kMaxReturned, static_cast<std::size_t>(m_next - m_buffer.data()));
        std::memmove(m_buffer.data(), m_next - kept, kept + m_available);
        m_next = m_buffer.data() + kept;
        const std::size_t room = m_buffer.size() - kept - m_available;
        std::size_t done = 0;
        // Asks for all the free room, not just `wanted`, so a short count means the end. A true
        // result does not promise `wanted` bytes: check available().
        m_failure = m_reader.readSome(m_position, m_buffer.data() + kept + m_available, room, done);
        m_position += done;
        m_available += done;
        // A stream may end before the size it stated.
        m_ended = done < room;
    }
    return m_failure == S_OK;
}

// Stops at the last available byte without refilling, so a longer run of zeros needs fill and
// another call.
void ChunkedInput::skipZeros() {
    const Byte* const end = m_next + m_available;
    consume(static_cast<std::size_t>(std::find_if(m_next, end, [](Byte b) { return b != 0; }) - m_next));
}

}  // namespace enginelib
