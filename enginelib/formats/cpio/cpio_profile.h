// How libarchive reads cpio archives.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile cpio;

}  // namespace enginelib::profiles
