/*
 * Defines the profile that TarReader hands to makeLibarchiveReader.
 */
#include "enginelib/formats/tar/tar_profile.h"

namespace enginelib {

const LibarchiveProfile profiles::tar = profile::container(ArchiveFormat::Tar);

}  // namespace enginelib
