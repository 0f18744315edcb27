// The single compressed streams libarchive reads: each one item.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile bzip2;
extern const LibarchiveProfile compress;
extern const LibarchiveProfile lzma;
extern const LibarchiveProfile xz;

}  // namespace enginelib::profiles
