/*
 * Refills one buffer with the next chunk of the stretch once the last chunk is used up; a refill
 * replaces the bytes data() pointed to.
 */
#include "enginelib/formats/nsis/nsis_input.h"

#include <algorithm>

namespace enginelib::nsis {
namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

InputWindow::InputWindow(BoundedReader& reader, UInt64 start, UInt64 end)
    : m_reader(reader), m_next(start), m_end(std::min(end, reader.size())) {}

std::size_t InputWindow::available() {
    if (m_used < m_buffer.size() || m_failure != S_OK || m_next >= m_end) {
        return m_buffer.size() - m_used;
    }
    m_buffer.resize(static_cast<std::size_t>(std::min<UInt64>(kChunk, m_end - m_next)));
    m_used = 0;
    std::size_t got = 0;
    const HRESULT status = m_reader.readSome(m_next, m_buffer.data(), m_buffer.size(), got);
    if (status != S_OK) {
        m_failure = status == S_FALSE ? S_OK : status;
        got = 0;
    }
    m_buffer.resize(got);
    // An empty read ends the stretch for good: S_FALSE counts as its end, another status stays in
    // m_failure.
    m_next = got == 0 ? m_end : m_next + got;
    return got;
}

}  // namespace enginelib::nsis
