// Refuses xar archives whose hard-link declarations libarchive would loop on.
#pragma once

#include "enginelib/core/guard_reader.h"

namespace enginelib {

HRESULT guardXar(GuardReader& reader);

}  // namespace enginelib
