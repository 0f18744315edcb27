// How libarchive reads the zips the engine does not list itself.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile zip;

}  // namespace enginelib::profiles
