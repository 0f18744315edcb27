// How libarchive reads a format it serves here: which of its readers and
// filters to use, and the hooks that answer what this libarchive gets
// wrong for the format (each hook's reason is listed in workarounds.h).
//
// This is the backend's face towards the formats: each format defines its
// profile in its own folder (formats/<family>/<family>_profile.cpp) from
// the builders below, in plain values. Nothing here names libarchive's own
// API, so no format needs it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/item.h"
#include "enginelib/libarchive/data_check.h"
#include "enginelib/core/direct_reader.h"
#include "platform/win_types.h"

namespace enginelib {

enum class FormatKind {
    // An archive of items, read by one libarchive format reader.
    Container,
    // One compressed stream, served as a single item through the raw reader.
    SingleStream,
};

// The libarchive format reader that reads a container.
enum class ArchiveFormat {
    // The seekable reader, which works from the central directory.
    Zip,
    SevenZip,
    Rar,
    Rar5,
    Tar,
    Iso9660,
    Xar,
    Cpio,
    Ar,
    // The whole stream as one entry (single-stream formats).
    Raw,
};

// A layer libarchive takes off the stream before the format reader sees it.
enum class StreamFilter {
    None,
    Gzip,
    Bzip2,
    Xz,
    Lzma,
    Zstd,
    Compress,
    // The lead and headers of an rpm package, in front of its payload.
    Rpm,
};

// The outcome every guard shares: S_OK lets libarchive read the archive,
// S_FALSE refuses it as an archive that cannot be opened, anything else is
// the stream's failure.
constexpr HRESULT kGuardAdmits = S_OK;
constexpr HRESULT kGuardRefuses = S_FALSE;

// The filters a container needs, in the order they are stacked.
using FilterChain = std::vector<StreamFilter>;

struct LibarchiveProfile {
    FormatKind kind = FormatKind::Container;
    // The one libarchive reader that this format, and only it, needs.
    ArchiveFormat format = ArchiveFormat::Raw;
    // The one decompression filter of a single-stream format.
    StreamFilter filter = StreamFilter::None;
    // Looks at the archive before libarchive does and refuses structures
    // that this libarchive cannot survive; null when none is known.
    HRESULT (*guard)(BoundedReader& reader) = nullptr;
    // Chooses the filters a container needs from what the stream holds,
    // instead of letting libarchive bid for them; null to let it bid.
    // S_FALSE when the stream holds nothing a filter is known for.
    HRESULT (*chooseFilters)(BoundedReader& stream, FilterChain& filters) = nullptr;
    // Entries passed over on the way to a later one are decoded rather than
    // skipped: in solid archives this libarchive's skip loses its place at
    // buffer boundaries, and decoding costs no more than a solid skip does.
    bool decodeSkippedEntries = false;
    // S_OK when the stream is an archive of this format without entries,
    // which its libarchive reader would not take; null when none is known.
    HRESULT (*isEmpty)(BoundedReader& reader) = nullptr;
    // Builds a reader that reaches an item without walking over the ones
    // before it, or that decodes it without libarchive; null when the
    // format has none.
    DirectReaderFactory directReader = nullptr;
    // Checks libarchive's listing against the archive's own headers, for
    // what libarchive misses there; null when none is needed.
    HRESULT (*completeListing)(BoundedReader& reader, std::vector<Item>& items) = nullptr;
    // Gives the listed items the names the archive's own directory holds,
    // where libarchive loses some; null when libarchive's names stand.
    void (*nameItems)(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) = nullptr;
    // Checks what the entry's header states of its data where libarchive
    // does not; null when the format needs no such check.
    DataCheckFactory dataCheck = nullptr;
    // An entry listed as empty whose LZMA data liblzma finds short is
    // empty, whole (zip members written so by Python's zipfile).
    bool shortEmptyLzmaIsEmpty = false;
    // The reader's first entry is the volume's root folder, named ".":
    // no item of the disc, so it is not listed (ISO 9660).
    bool firstEntryIsRoot = false;
};

// The builders every profile starts from.
namespace profile {

constexpr LibarchiveProfile container(ArchiveFormat format, HRESULT (*guard)(BoundedReader&) = nullptr) {
    LibarchiveProfile built;
    built.format = format;
    built.guard = guard;
    return built;
}

constexpr LibarchiveProfile solidContainer(ArchiveFormat format) {
    LibarchiveProfile built = container(format);
    built.decodeSkippedEntries = true;
    return built;
}

constexpr LibarchiveProfile checkedSolidContainer(ArchiveFormat format,
                                                  HRESULT (*completeListing)(BoundedReader&, std::vector<Item>&)) {
    LibarchiveProfile built = solidContainer(format);
    built.completeListing = completeListing;
    return built;
}

constexpr LibarchiveProfile filteredContainer(ArchiveFormat format,
                                              HRESULT (*chooseFilters)(BoundedReader&, FilterChain&)) {
    LibarchiveProfile built = container(format);
    built.chooseFilters = chooseFilters;
    return built;
}

constexpr LibarchiveProfile singleStream(StreamFilter filter) {
    LibarchiveProfile built = container(ArchiveFormat::Raw);
    built.kind = FormatKind::SingleStream;
    built.filter = filter;
    return built;
}

}  // namespace profile

}  // namespace enginelib
