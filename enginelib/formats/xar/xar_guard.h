// Refuses xar archives whose hard-link declarations libarchive would loop on.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// A LibarchiveProfile guard: kGuardAdmits or kGuardRefuses, or the stream's failure.
HRESULT guardXar(BoundedReader& reader);

}  // namespace enginelib
