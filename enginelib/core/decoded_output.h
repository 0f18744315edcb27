// Where a decoder puts what it decodes: straight into the memory of the
// caller's stream when the stream lends it (IOutStreamWindow), else into the
// decoder's own buffer, handed over through Write. Either way the decoder
// asks for room, decodes into it, then commits what it produced.
#pragma once

#include <cstddef>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace enginelib {

class DecodedOutput {
public:
    // `out` may be null (test mode): the data is then only counted.
    explicit DecodedOutput(ISequentialOutStream* out);

    struct Room {
        Byte* data = nullptr;
        std::size_t size = 0;
    };

    // Room for the next at most `wanted` bytes: the stream's own memory, or
    // `buffer` (at most `bufferSize` of it). Empty when the stream failed to
    // lend it; failure() then says why.
    Room room(std::size_t wanted, Byte* buffer, std::size_t bufferSize);

    // Room in `buffer` whatever the stream lends: for a step that may well
    // produce nothing (past the data the decoder expects), which must not
    // make the stream set memory aside.
    Room bufferRoom(Byte* buffer, std::size_t bufferSize);

    // The first `size` bytes of the last room hold data: hands them on.
    // False when the stream failed.
    bool commit(std::size_t size);

    // The stream lends its memory: room() needs no buffer of the caller's.
    bool lendsMemory() const { return static_cast<bool>(m_window); }

    // What was committed in all.
    UInt64 count() const { return m_count; }
    HRESULT failure() const { return m_failure; }

private:
    bool write(const Byte* data, std::size_t size);

    ISequentialOutStream* const m_out;
    ComPtr<IOutStreamWindow> m_window;
    Room m_room;
    bool m_roomIsWindow = false;
    UInt64 m_count = 0;
    HRESULT m_failure = S_OK;
};

}  // namespace enginelib
