#include "enginelib/formats/zip/zip_profile.h"

#include "enginelib/formats/zip/zip_direct_reader.h"
#include "enginelib/formats/zip/zip_empty.h"
#include "enginelib/formats/zip/zip_names.h"

namespace enginelib {

namespace {

// An archive without entries, which the seekable reader does not bid on,
// is told apart before (zip_empty.cpp).
constexpr LibarchiveProfile zipProfile() {
    LibarchiveProfile built = profile::container(ArchiveFormat::Zip);
    built.isEmpty = isEmptyZip;
    built.directReader = makeZipDirectReader;
    built.nameItems = nameZipItems;
    built.shortEmptyLzmaIsEmpty = true;
    return built;
}

}  // namespace

const LibarchiveProfile profiles::zip = zipProfile();

}  // namespace enginelib
