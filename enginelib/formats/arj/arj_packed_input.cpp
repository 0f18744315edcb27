/*
 * Hands out an item's packed bytes chunk by chunk from one reused buffer, ungarbled in place, so
 * that a chunk is valid only until the following call of next().
 */
#include "enginelib/formats/arj/arj_packed_input.h"

#include <algorithm>

namespace enginelib::arj {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

PackedInput::PackedInput(IInStream& stream, UInt64 streamSize, UInt64 offset, UInt64 length,
                         std::optional<Garbling> garbling)
    : m_reader(stream, streamSize), m_position(offset), m_left(length), m_garbling(std::move(garbling)),
      m_buffer(static_cast<std::size_t>(std::min<UInt64>(length, kChunk))) {
    // With no characters, the wrap test in next() would never match and the index would run past
    // the password.
    if (m_garbling && m_garbling->password.empty()) {
        m_garbling.reset();  // an empty password garbles nothing
    }
}

HRESULT PackedInput::next(const Byte*& data, std::size_t& size) {
    size = static_cast<std::size_t>(std::min<UInt64>(m_left, m_buffer.size()));
    data = m_buffer.data();
    if (size == 0) {
        return S_OK;
    }
    if (const HRESULT status = m_reader.readAt(m_position, m_buffer.data(), size); status != S_OK) {
        size = 0;
        return status;
    }
    m_position += size;
    m_left -= size;
    if (m_garbling) {
        const std::string& password = m_garbling->password;
        for (std::size_t i = 0; i < size; ++i) {
            // The sum wraps at 256: 0x61 with modifier 0xF0 gives 0x51. m_passwordIndex carries
            // over between chunks, since the password does not start again with each one.
            m_buffer[i] ^= static_cast<Byte>(static_cast<Byte>(password[m_passwordIndex]) + m_garbling->modifier);
            if (++m_passwordIndex == password.size()) {
                m_passwordIndex = 0;
            }
        }
    }
    return S_OK;
}

}  // namespace enginelib::arj
