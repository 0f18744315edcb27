// A libarchive reader opened over the caller's stream for one format.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "enginelib/libarchive/passphrase_offer.h"
#include "enginelib/libarchive/profiles.h"
#include "enginelib/libarchive/stream_source.h"
#include "enginelib/libarchive/workarounds.h"

namespace enginelib {

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

struct OpenedReader {
    ArchiveHandle reader;
    // S_OK, or why the reader could not be opened.
    HRESULT status = S_OK;
    // A single stream whose start could not be decoded. When this is false
    // and the reader has no entry, the stream is validly empty.
    bool decodeFailed = false;
};

// Rewinds `source` and opens a reader for `format` over it. Single-stream
// formats get their one filter after the raw reader is in place, so exactly
// one layer is decompressed. `passphrase` (may be null) must outlive the
// reader.
OpenedReader openReader(const LibarchiveProfile& format, StreamSource& source, PassphraseOffer* passphrase);

}  // namespace enginelib
