/*
 * Pairs the cpio format with chooseRpmFilters, which picks each package's filters.
 */
#include "enginelib/formats/rpm/rpm_profile.h"

#include "enginelib/formats/rpm/rpm_payload.h"

namespace enginelib {

const LibarchiveProfile profiles::rpm = profile::filteredContainer(ArchiveFormat::Cpio, chooseRpmFilters);

}  // namespace enginelib
