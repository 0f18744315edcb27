// Positioned reads through the caller's stream, bounded by its size: the
// one way the engine's own readers, probes and guards read archive
// structures. Nothing is buffered beyond what is asked for.
#pragma once

#include <cstddef>

#include "engine/interfaces.h"

namespace enginelib {

class BoundedReader {
public:
    BoundedReader(IInStream& stream, UInt64 size) : m_stream(stream), m_size(size) {}

    UInt64 size() const { return m_size; }

    // Reads exactly `count` bytes at `offset`. S_FALSE when they do not all
    // lie inside the stream; any other failure is the stream's own status.
    HRESULT readAt(UInt64 offset, void* out, std::size_t count);

    // Reads up to `count` bytes at `offset`; `done` is how many there were.
    HRESULT readSome(UInt64 offset, void* out, std::size_t count, std::size_t& done);

    // The first failure of the stream itself (not S_FALSE) met by a read,
    // for code that tells "not found" from "could not look" only at its end.
    HRESULT streamFailure() const { return m_streamFailure; }

private:
    HRESULT readFromStream(UInt64 offset, void* out, std::size_t count, std::size_t& done);

    IInStream& m_stream;
    const UInt64 m_size;
    HRESULT m_streamFailure = S_OK;
};

}  // namespace enginelib
