#include "enginelib/formats.h"

#include <array>

#include "engine/ids.h"
#include "enginelib/cab_names.h"
#include "enginelib/cpio_checksum.h"
#include "enginelib/formats/sfx/archive_object_reader.h"
#include "enginelib/formats/sfx/overlay_reader.h"
#include "enginelib/gzip_reader.h"
#include "enginelib/iso_guard.h"
#include "enginelib/rar_listing.h"
#include "enginelib/rpm_payload.h"
#include "enginelib/xar_guard.h"
#include "enginelib/zip_direct_reader.h"
#include "enginelib/zip_directory.h"
#include "enginelib/zip_empty.h"
#include "enginelib/zip_names.h"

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
int enableCab(archive* reader) { return archive_read_support_format_cab(reader); }
int enableLzh(archive* reader) { return archive_read_support_format_lha(reader); }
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

constexpr FormatTraits container(Byte id, int (*enable)(archive*), HRESULT (*guard)(GuardReader&) = nullptr) {
    return FormatTraits{id, FormatKind::Container, enable, ARCHIVE_FILTER_NONE, guard, nullptr, false, nullptr, nullptr};
}
constexpr FormatTraits solidContainer(Byte id, int (*enable)(archive*)) {
    return FormatTraits{id, FormatKind::Container, enable, ARCHIVE_FILTER_NONE, nullptr, nullptr, true, nullptr, nullptr};
}
constexpr FormatTraits singleStream(Byte id, int filterCode) {
    return FormatTraits{id, FormatKind::SingleStream, enableRaw, filterCode, nullptr, nullptr, false, nullptr, nullptr};
}
constexpr FormatTraits checkedSolidContainer(Byte id, int (*enable)(archive*),
                                             HRESULT (*completeListing)(GuardReader&, std::vector<Item>&)) {
    FormatTraits format = solidContainer(id, enable);
    format.completeListing = completeListing;
    return format;
}
constexpr FormatTraits filteredContainer(Byte id, int (*enable)(archive*),
                                         HRESULT (*appendFilters)(archive*, GuardReader&)) {
    return FormatTraits{id, FormatKind::Container, enable, ARCHIVE_FILTER_NONE, nullptr, appendFilters, false, nullptr, nullptr};
}

// libarchive's seekable reader finds a classic directory behind data put
// before the archive, but not a zip64 one; shown the archive alone it
// needs to find neither.
UInt64 zipArchiveStart(IInStream& stream, UInt64 streamSize) {
    const std::optional<ZipDirectory> directory = ZipDirectory::read(stream, streamSize);
    return directory ? directory->archiveStart() : 0;
}

constexpr FormatTraits zip() {
    FormatTraits format = container(0x01, enableZip);
    format.isEmpty = isEmptyZip;
    format.directReader = makeZipDirectReader;
    format.nameItems = nameZipItems;
    format.archiveStart = zipArchiveStart;
    return format;
}

// Names that libarchive drops are read from the cabinet's file records.
constexpr FormatTraits cabinet() {
    FormatTraits format = solidContainer(0x08, enableCab);
    format.nameItems = nameCabItems;
    return format;
}

// The header is checked at open like any single stream's; the data is
// decoded by the format's own reader (gzip_reader.h), which checks every
// member's trailer where libarchive's filter checks none.
constexpr FormatTraits gzip() {
    FormatTraits traits = singleStream(0xEF, ARCHIVE_FILTER_GZIP);
    traits.directReader = makeGzipReader;
    return traits;
}

// libarchive reads the SVR4 format "with CRC" without checking its sums.
constexpr FormatTraits cpio() {
    FormatTraits traits = container(0xED, enableCpio);
    traits.dataCheck = cpioDataCheck;
    return traits;
}

// Executables are read for the archive a self-extractor carries after its
// image.
std::unique_ptr<FormatReader> makeExecutableReader() {
    return sfx::makeOverlayReader(sfx::makeArchiveObjectReader);
}

constexpr FormatTraits executable(Byte id) {
    FormatTraits format{id, FormatKind::Reader, nullptr, ARCHIVE_FILTER_NONE, nullptr, nullptr, false, nullptr, nullptr};
    format.makeReader = makeExecutableReader;
    return format;
}

constexpr std::array kFormats{
    zip(),
    singleStream(0x02, ARCHIVE_FILTER_BZIP2),
    checkedSolidContainer(0x03, enableRar, completeRar4Listing),
    singleStream(0x05, ARCHIVE_FILTER_COMPRESS),
    container(0x06, enableLzh),
    solidContainer(0x07, enableSevenZip),
    cabinet(),
    singleStream(0x0A, ARCHIVE_FILTER_LZMA),
    singleStream(0x0C, ARCHIVE_FILTER_XZ),
    checkedSolidContainer(0xCC, enableRar5, completeRar5Listing),
    executable(0xDD),  // Pe
    executable(0xDE),  // Elf
    container(0xE0, enableIso, guardIso9660),  // Udf
    container(0xE1, enableXar, guardXar),
    container(0xE7, enableIso, guardIso9660),
    filteredContainer(0xEB, enableRpm, appendRpmFilters),
    container(0xEC, enableAr),
    cpio(),
    container(0xEE, enableTar),
    gzip(),
};

}  // namespace

const FormatTraits* formatForClassId(const GUID& classId) {
    if (!engine::isFormatClassId(classId)) {
        return nullptr;
    }
    for (const FormatTraits& format : kFormats) {
        if (format.id == classId.Data4[5]) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace enginelib
