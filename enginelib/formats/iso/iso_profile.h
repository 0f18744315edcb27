// How libarchive reads ISO 9660 discs (and UDF bridge discs whose UDF tree
// does not read).
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile iso;

}  // namespace enginelib::profiles
