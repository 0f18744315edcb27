#include "enginelib/formats/iso/iso_profile.h"

#include "enginelib/formats/iso/iso_guard.h"

namespace enginelib {

namespace {

constexpr LibarchiveProfile isoProfile() {
    LibarchiveProfile built = profile::container(ArchiveFormat::Iso9660, guardIso9660);
    built.firstEntryIsRoot = true;
    return built;
}

}  // namespace

const LibarchiveProfile profiles::iso = isoProfile();

}  // namespace enginelib
