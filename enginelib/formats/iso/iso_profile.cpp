#include "enginelib/formats/iso/iso_profile.h"

#include "enginelib/formats/iso/iso_guard.h"

namespace enginelib {

const LibarchiveProfile profiles::iso = profile::container(ArchiveFormat::Iso9660, guardIso9660);
const LibarchiveProfile profiles::udf = profile::container(ArchiveFormat::Iso9660, guardIso9660);

}  // namespace enginelib
