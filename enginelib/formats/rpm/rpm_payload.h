// Chooses the filters of an rpm package from what it holds.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// Sets `filters` to the rpm filter and the one decompression filter that
// the payload needs. S_FALSE when the stream is not an rpm package with a
// payload of a known kind.
HRESULT chooseRpmFilters(BoundedReader& stream, FilterChain& filters);

}  // namespace enginelib
