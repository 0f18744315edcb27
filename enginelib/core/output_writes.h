// Writes to the caller's output streams, which may take less than offered.
#pragma once

#include <cstddef>

#include "engine/interfaces.h"

namespace enginelib {

// Writes all `size` bytes. S_OK, or the stream's failure (E_FAIL when it
// takes nothing, or claims more than it was given).
HRESULT writeAll(ISequentialOutStream& out, const void* data, std::size_t size);

// Writes `count` zero bytes (a hole in sparse data).
HRESULT writeZeros(ISequentialOutStream& out, UInt64 count);

}  // namespace enginelib
