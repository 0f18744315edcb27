// How libarchive reads the tars the header walk leaves to it (tar_reader.h).
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile tar;

}  // namespace enginelib::profiles
