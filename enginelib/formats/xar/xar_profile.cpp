/*
 * Builds the xar container profile for libarchive, with guardXar as its guard.
 */
#include "enginelib/formats/xar/xar_profile.h"

#include "enginelib/formats/xar/xar_guard.h"

namespace enginelib {

const LibarchiveProfile profiles::xar = profile::container(ArchiveFormat::Xar, guardXar);

}  // namespace enginelib
