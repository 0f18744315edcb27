// Chooses the filters of an rpm package from what it holds.
#pragma once

#include <archive.h>

#include "enginelib/core/guard_reader.h"

namespace enginelib {

// Appends the rpm filter and the one decompression filter that the payload
// needs. S_FALSE when the stream is not an rpm package with a payload of a
// known kind.
HRESULT appendRpmFilters(archive* reader, GuardReader& stream);

}  // namespace enginelib
