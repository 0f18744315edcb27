// How libarchive reads RAR archives (versions 1.5 to 4, and 5).
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile rar;
extern const LibarchiveProfile rar5;

}  // namespace enginelib::profiles
