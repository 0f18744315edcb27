#include "enginelib/libarchive/profiles.h"

#include "enginelib/formats/cpio/cpio_checksum.h"
#include "enginelib/formats/cpio/cpio_direct_reader.h"
#include "enginelib/formats/iso/iso_guard.h"
#include "enginelib/formats/rar/rar_listing.h"
#include "enginelib/formats/rpm/rpm_payload.h"
#include "enginelib/formats/xar/xar_guard.h"
#include "enginelib/formats/zip/zip_direct_reader.h"
#include "enginelib/formats/zip/zip_empty.h"
#include "enginelib/formats/zip/zip_names.h"

namespace enginelib {
namespace {

// Only the seekable reader, which works from the central directory: the
// streaming one takes any stray local header for an archive. An archive
// without entries, which the seekable reader does not bid on, is told
// apart before (zip_empty.cpp).
int enableZip(archive* reader) { return archive_read_support_format_zip_seekable(reader); }
int enableSevenZip(archive* reader) { return archive_read_support_format_7zip(reader); }
int enableRar(archive* reader) { return archive_read_support_format_rar(reader); }
int enableRar5(archive* reader) { return archive_read_support_format_rar5(reader); }
int enableTar(archive* reader) { return archive_read_support_format_tar(reader); }
// UDF bridge discs carry an ISO 9660 directory as well; that is the view read.
int enableIso(archive* reader) { return archive_read_support_format_iso9660(reader); }
int enableXar(archive* reader) { return archive_read_support_format_xar(reader); }
int enableCpio(archive* reader) { return archive_read_support_format_cpio(reader); }
int enableAr(archive* reader) { return archive_read_support_format_ar(reader); }

// An rpm package's filters are chosen from its payload (rpm_payload.cpp);
// the format reader is cpio's.
int enableRpm(archive* reader) { return archive_read_support_format_cpio(reader); }

// The raw reader needs at least one byte; an empty payload is the empty reader's.
int enableRaw(archive* reader) {
    const int raw = archive_read_support_format_raw(reader);
    const int empty = archive_read_support_format_empty(reader);
    return raw < empty ? raw : empty;
}

constexpr LibarchiveProfile container(int (*enable)(archive*), HRESULT (*guard)(GuardReader&) = nullptr) {
    LibarchiveProfile profile;
    profile.enable = enable;
    profile.guard = guard;
    return profile;
}
constexpr LibarchiveProfile solidContainer(int (*enable)(archive*)) {
    LibarchiveProfile profile = container(enable);
    profile.decodeSkippedEntries = true;
    return profile;
}
constexpr LibarchiveProfile singleStream(int filterCode) {
    LibarchiveProfile profile = container(enableRaw);
    profile.kind = FormatKind::SingleStream;
    profile.filterCode = filterCode;
    return profile;
}
constexpr LibarchiveProfile checkedSolidContainer(int (*enable)(archive*),
                                        HRESULT (*completeListing)(GuardReader&, std::vector<Item>&)) {
    LibarchiveProfile profile = solidContainer(enable);
    profile.completeListing = completeListing;
    return profile;
}
constexpr LibarchiveProfile filteredContainer(int (*enable)(archive*), HRESULT (*appendFilters)(archive*, GuardReader&)) {
    LibarchiveProfile profile = container(enable);
    profile.appendFilters = appendFilters;
    return profile;
}

constexpr LibarchiveProfile zipProfile() {
    LibarchiveProfile profile = container(enableZip);
    profile.isEmpty = isEmptyZip;
    profile.directReader = makeZipDirectReader;
    profile.nameItems = nameZipItems;
    profile.shortEmptyLzmaIsEmpty = true;
    return profile;
}

// libarchive reads the SVR4 format "with CRC" without checking its sums.
constexpr LibarchiveProfile cpioProfile() {
    LibarchiveProfile profile = container(enableCpio);
    profile.dataCheck = cpioDataCheck;
    profile.directReader = makeCpioDirectReader;
    return profile;
}

}  // namespace

namespace profiles {
const LibarchiveProfile zip = zipProfile();
const LibarchiveProfile bzip2 = singleStream(ARCHIVE_FILTER_BZIP2);
const LibarchiveProfile rar = checkedSolidContainer(enableRar, completeRar4Listing);
const LibarchiveProfile compress = singleStream(ARCHIVE_FILTER_COMPRESS);
const LibarchiveProfile sevenZip = solidContainer(enableSevenZip);
const LibarchiveProfile lzma = singleStream(ARCHIVE_FILTER_LZMA);
const LibarchiveProfile xz = singleStream(ARCHIVE_FILTER_XZ);
const LibarchiveProfile rar5 = checkedSolidContainer(enableRar5, completeRar5Listing);
const LibarchiveProfile udf = container(enableIso, guardIso9660);
const LibarchiveProfile xar = container(enableXar, guardXar);
const LibarchiveProfile iso = container(enableIso, guardIso9660);
const LibarchiveProfile rpm = filteredContainer(enableRpm, appendRpmFilters);
const LibarchiveProfile ar = container(enableAr);
const LibarchiveProfile cpio = cpioProfile();
const LibarchiveProfile tar = container(enableTar);
}  // namespace profiles

}  // namespace enginelib
