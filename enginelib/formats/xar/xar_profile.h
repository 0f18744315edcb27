// How libarchive reads xar archives.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile xar;

}  // namespace enginelib::profiles
