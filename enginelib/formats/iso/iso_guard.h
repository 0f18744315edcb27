// Refuses ISO 9660 images whose Rock Ridge continuation areas loop.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// A LibarchiveProfile guard: kGuardAdmits or kGuardRefuses, or the stream's failure.
HRESULT guardIso9660(BoundedReader& reader);

}  // namespace enginelib
