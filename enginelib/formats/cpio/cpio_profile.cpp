#include "enginelib/formats/cpio/cpio_profile.h"

#include "enginelib/formats/cpio/cpio_checksum.h"
#include "enginelib/formats/cpio/cpio_direct_reader.h"

namespace enginelib {

namespace {

// libarchive reads the SVR4 format "with CRC" without checking its sums.
constexpr LibarchiveProfile cpioProfile() {
    LibarchiveProfile built = profile::container(ArchiveFormat::Cpio);
    built.dataCheck = cpioDataCheck;
    built.directReader = makeCpioDirectReader;
    return built;
}

}  // namespace

const LibarchiveProfile profiles::cpio = cpioProfile();

}  // namespace enginelib
