// Positioned reads through the caller's stream, for the code that reads
// archive structures itself: the pre-open guards (iso_guard, xar_guard),
// which look at a few of them before libarchive is given the stream, and
// the zip reader. Nothing is buffered beyond what is asked for.
#pragma once

#include <cstddef>

#include "engine/interfaces.h"

namespace enginelib {

class GuardReader {
public:
    GuardReader(IInStream& stream, UInt64 size) : m_stream(stream), m_size(size) {}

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

// The outcome every guard shares: S_OK lets libarchive read the archive,
// S_FALSE refuses it as an archive that cannot be opened, anything else is
// the stream's failure.
constexpr HRESULT kGuardAdmits = S_OK;
constexpr HRESULT kGuardRefuses = S_FALSE;

}  // namespace enginelib
