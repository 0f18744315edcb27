#include "enginelib/formats/ar/ar_profile.h"

namespace enginelib {

const LibarchiveProfile profiles::ar = profile::container(ArchiveFormat::Ar);

}  // namespace enginelib
