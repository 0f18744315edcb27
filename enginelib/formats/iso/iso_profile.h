// How libarchive reads ISO 9660 discs. UDF bridge discs carry an ISO 9660
// directory as well; that is the view read.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile iso;
extern const LibarchiveProfile udf;

}  // namespace enginelib::profiles
