/*
 * Builds the ar profile from the plain container one, adding only the step that fills in missing
 * item names.
 */
#include "enginelib/formats/ar/ar_profile.h"

#include "enginelib/formats/ar/ar_names.h"

namespace enginelib {
namespace {

constexpr LibarchiveProfile arProfile() {
    LibarchiveProfile built = profile::container(ArchiveFormat::Ar);
    built.nameItems = nameArSpecialMembers;
    return built;
}

}  // namespace

const LibarchiveProfile profiles::ar = arProfile();

}  // namespace enginelib
