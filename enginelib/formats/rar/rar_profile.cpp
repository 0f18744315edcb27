/*
 * Binds each RAR format to the listing check that walks its block layout, one profile per
 * signature.
 */
#include "enginelib/formats/rar/rar_profile.h"

#include "enginelib/formats/rar/rar_listing.h"

namespace enginelib {

const LibarchiveProfile profiles::rar = profile::checkedSolidContainer(ArchiveFormat::Rar, completeRar4Listing);
const LibarchiveProfile profiles::rar5 = profile::checkedSolidContainer(ArchiveFormat::Rar5, completeRar5Listing);

}  // namespace enginelib
