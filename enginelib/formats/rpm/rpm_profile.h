// How libarchive reads rpm packages: cpio's reader behind filters chosen
// from the payload (rpm_payload.cpp).
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib::profiles {

extern const LibarchiveProfile rpm;

}  // namespace enginelib::profiles
