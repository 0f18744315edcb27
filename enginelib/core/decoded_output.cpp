/*
 * Hands decoded bytes to the output stream in steps of room or bufferRoom, decoding, then commit.
 * The last room asked for decides how commit delivers: through CommitWindow if the stream lent it,
 * else by write. Failures stay in m_failure for the caller to collect.
 */
#include "enginelib/core/decoded_output.h"

#include <algorithm>
#include <limits>

namespace enginelib {

namespace {

constexpr std::size_t kMaxTransfer = std::numeric_limits<UInt32>::max();

}  // namespace

DecodedOutput::DecodedOutput(ISequentialOutStream* out) : m_out(out) {
    // A stream without the interface is no failure: m_window stays empty and room() uses the
    // caller's buffer.
    if (m_out != nullptr && m_out->QueryInterface(IID_IOutStreamWindow, m_window.putVoid()) != S_OK) {
        m_window.reset();
    }
}

DecodedOutput::Room DecodedOutput::room(std::size_t wanted, Byte* buffer, std::size_t bufferSize) {
    m_roomIsWindow = false;
    if (m_window) {
        const auto size = static_cast<UInt32>(std::min(wanted, kMaxTransfer));
        void* window = nullptr;
        const HRESULT status = m_window->GetWindow(size, &window);
        // There is no falling back to the buffer here: the caller gets an empty room and must look
        // at failure().
        if (status != S_OK || window == nullptr) {
            m_failure = status != S_OK ? status : E_FAIL;
            m_room = {};
            return m_room;
        }
        m_roomIsWindow = true;
        m_room = {static_cast<Byte*>(window), size};
        return m_room;
    }
    m_room = {buffer, std::min(wanted, bufferSize)};
    return m_room;
}

DecodedOutput::Room DecodedOutput::bufferRoom(Byte* buffer, std::size_t bufferSize) {
    m_roomIsWindow = false;
    m_room = {buffer, bufferSize};
    return m_room;
}

bool DecodedOutput::commit(std::size_t size) {
    // Nothing produced means no CommitWindow call either, even after a window was lent.
    if (size == 0) {
        return true;
    }
    // Counted before the hand-over, so the total includes bytes the stream then refuses.
    m_count += size;
    if (m_roomIsWindow) {
        const HRESULT status = m_window->CommitWindow(static_cast<UInt32>(size));
        if (status != S_OK) {
            m_failure = status;
            return false;
        }
        return true;
    }
    return write(m_room.data, size);
}

bool DecodedOutput::write(const Byte* data, std::size_t size) {
    while (m_out != nullptr && size > 0) {
        const auto request = static_cast<UInt32>(std::min(size, kMaxTransfer));
        UInt32 written = 0;
        const HRESULT status = m_out->Write(data, request, &written);
        // Partial writes are carried on. Zero progress would loop forever, and a count above the
        // request would wrap `size`.
        if (status != S_OK || written == 0 || written > request) {
            m_failure = status != S_OK ? status : E_FAIL;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace enginelib
