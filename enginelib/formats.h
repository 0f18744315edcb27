// The formats the engine serves, keyed by their one-byte format id.
#pragma once

#include <archive.h>

#include <memory>

#include "enginelib/data_check.h"
#include "enginelib/direct_reader.h"
#include "enginelib/guard_reader.h"
#include "enginelib/item_listing.h"
#include "platform/win_types.h"

namespace enginelib {

enum class FormatKind {
    // An archive of items, read by one libarchive format reader.
    Container,
    // One compressed stream, served as a single item through the raw reader.
    SingleStream,
    // Listed and decoded by a FormatReader of its own (format_reader.h).
    Reader,
};

class FormatReader;

struct FormatTraits {
    Byte id;
    FormatKind kind;
    // Registers the readers (and filters) that this format, and only it, needs.
    int (*enable)(archive* reader);
    // The one decompression filter of a single-stream format.
    int filterCode;
    // Looks at the archive before libarchive does and refuses structures
    // that this libarchive cannot survive; null when none is known.
    HRESULT (*guard)(GuardReader& reader);
    // Installs the filters a container needs from what the stream holds,
    // instead of letting libarchive bid for them; null to let it bid.
    HRESULT (*appendFilters)(archive* reader, GuardReader& stream);
    // Entries passed over on the way to a later one are decoded rather than
    // skipped: in solid archives this libarchive's skip loses its place at
    // buffer boundaries, and decoding costs no more than a solid skip does.
    bool decodeSkippedEntries;
    // S_OK when the stream is an archive of this format without entries,
    // which its libarchive reader would not take; null when none is known.
    HRESULT (*isEmpty)(GuardReader& reader);
    // Builds a reader that reaches an item without walking over the ones
    // before it, or that decodes it without libarchive; null when the
    // format has none.
    DirectReaderFactory directReader;
    // Checks libarchive's listing against the archive's own headers, for
    // what libarchive misses there; null when none is needed.
    HRESULT (*completeListing)(GuardReader& reader, std::vector<Item>& items) = nullptr;
    // Gives the listed items the names the archive's own directory holds,
    // where libarchive loses some; null when libarchive's names stand.
    void (*nameItems)(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) = nullptr;
    // Checks what the entry's header states of its data where libarchive
    // does not; null when the format needs no such check.
    DataCheckFactory dataCheck = nullptr;
    // Where the archive starts when data was put before it (0: at the
    // stream's start); the readers are then shown only the archive. Null
    // when the format's readers find their own start.
    UInt64 (*archiveStart)(IInStream& stream, UInt64 streamSize) = nullptr;
    // The reader of a FormatKind::Reader format.
    std::unique_ptr<FormatReader> (*makeReader)() = nullptr;
};

// The traits of the format whose class id this is, or null when the engine
// does not serve it.
const FormatTraits* formatForClassId(const GUID& classId);

}  // namespace enginelib
