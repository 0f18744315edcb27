// The stretch of the input a compressed block lies in, read ahead in
// chunks so that decoders can take it byte by byte.
#pragma once

#include <cstddef>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::nsis {

class InputWindow {
public:
    // Bytes [start, end) of `reader`'s stream.
    InputWindow(BoundedReader& reader, UInt64 start, UInt64 end);

    // What is buffered, at least one byte unless the stretch ended or the
    // stream failed (see failure()).
    const Byte* data() const { return m_buffer.data() + m_used; }
    std::size_t available();
    void consume(std::size_t count) { m_used += count; }
    bool ended() { return available() == 0; }

    // The stream's own failure, when a read failed.
    HRESULT failure() const { return m_failure; }

private:
    BoundedReader& m_reader;
    UInt64 m_next;
    const UInt64 m_end;
    std::vector<Byte> m_buffer;
    std::size_t m_used = 0;
    HRESULT m_failure = S_OK;
};

}  // namespace enginelib::nsis
