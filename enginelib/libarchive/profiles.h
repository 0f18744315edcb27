// How libarchive reads each format it serves here: the switches to turn on
// and the hooks that answer what this libarchive gets wrong for the format
// (each hook's reason is listed in workarounds.h).
#pragma once

#include <archive.h>

#include "enginelib/core/guard_reader.h"
#include "enginelib/libarchive/data_check.h"
#include "enginelib/libarchive/direct_reader.h"
#include "enginelib/libarchive/item_listing.h"
#include "platform/win_types.h"

namespace enginelib {

enum class FormatKind {
    // An archive of items, read by one libarchive format reader.
    Container,
    // One compressed stream, served as a single item through the raw reader.
    SingleStream,
};

struct LibarchiveProfile {
    FormatKind kind = FormatKind::Container;
    // Registers the readers (and filters) that this format, and only it, needs.
    int (*enable)(archive* reader) = nullptr;
    // The one decompression filter of a single-stream format.
    int filterCode = ARCHIVE_FILTER_NONE;
    // Looks at the archive before libarchive does and refuses structures
    // that this libarchive cannot survive; null when none is known.
    HRESULT (*guard)(GuardReader& reader) = nullptr;
    // Installs the filters a container needs from what the stream holds,
    // instead of letting libarchive bid for them; null to let it bid.
    HRESULT (*appendFilters)(archive* reader, GuardReader& stream) = nullptr;
    // Entries passed over on the way to a later one are decoded rather than
    // skipped: in solid archives this libarchive's skip loses its place at
    // buffer boundaries, and decoding costs no more than a solid skip does.
    bool decodeSkippedEntries = false;
    // S_OK when the stream is an archive of this format without entries,
    // which its libarchive reader would not take; null when none is known.
    HRESULT (*isEmpty)(GuardReader& reader) = nullptr;
    // Builds a reader that reaches an item without walking over the ones
    // before it, or that decodes it without libarchive; null when the
    // format has none.
    DirectReaderFactory directReader = nullptr;
    // Checks libarchive's listing against the archive's own headers, for
    // what libarchive misses there; null when none is needed.
    HRESULT (*completeListing)(GuardReader& reader, std::vector<Item>& items) = nullptr;
    // Gives the listed items the names the archive's own directory holds,
    // where libarchive loses some; null when libarchive's names stand.
    void (*nameItems)(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) = nullptr;
    // Checks what the entry's header states of its data where libarchive
    // does not; null when the format needs no such check.
    DataCheckFactory dataCheck = nullptr;
    // An entry listed as empty whose LZMA data liblzma finds short is
    // empty, whole (zip members written so by Python's zipfile).
    bool shortEmptyLzmaIsEmpty = false;
};

// The profile of every format read through libarchive.
namespace profiles {
extern const LibarchiveProfile zip;
extern const LibarchiveProfile bzip2;
extern const LibarchiveProfile rar;
extern const LibarchiveProfile compress;
extern const LibarchiveProfile sevenZip;
extern const LibarchiveProfile lzma;
extern const LibarchiveProfile xz;
extern const LibarchiveProfile rar5;
extern const LibarchiveProfile udf;
extern const LibarchiveProfile xar;
extern const LibarchiveProfile iso;
extern const LibarchiveProfile rpm;
extern const LibarchiveProfile ar;
extern const LibarchiveProfile cpio;
extern const LibarchiveProfile tar;
}  // namespace profiles

}  // namespace enginelib
