/*
 * Defines the 7z profile as a solid container without further settings.
 */
#include "enginelib/formats/7z/7z_profile.h"

namespace enginelib {

const LibarchiveProfile profiles::sevenZip = profile::solidContainer(ArchiveFormat::SevenZip);

}  // namespace enginelib
