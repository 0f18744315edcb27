// How libarchive reads ar archives.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile ar;

}  // namespace enginelib::profiles
