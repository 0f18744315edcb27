// Refuses ISO 9660 images whose Rock Ridge continuation areas loop.
#pragma once

#include "enginelib/core/guard_reader.h"

namespace enginelib {

HRESULT guardIso9660(GuardReader& reader);

}  // namespace enginelib
