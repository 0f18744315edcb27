// How libarchive reads 7z archives.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile sevenZip;

}  // namespace enginelib::profiles
