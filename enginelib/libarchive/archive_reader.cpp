#include "enginelib/libarchive/archive_reader.h"

namespace enginelib {
namespace {

// Why a reader failed: the stream's own status when the stream broke,
// otherwise a plain failure (not an archive of this format, or damaged).
HRESULT failureStatus(const StreamSource& source) {
    return source.streamError() != S_OK ? source.streamError() : S_FALSE;
}

int filterCode(StreamFilter filter) {
    switch (filter) {
        case StreamFilter::Gzip: return ARCHIVE_FILTER_GZIP;
        case StreamFilter::Bzip2: return ARCHIVE_FILTER_BZIP2;
        case StreamFilter::Xz: return ARCHIVE_FILTER_XZ;
        case StreamFilter::Lzma: return ARCHIVE_FILTER_LZMA;
        case StreamFilter::Zstd: return ARCHIVE_FILTER_ZSTD;
        case StreamFilter::Compress: return ARCHIVE_FILTER_COMPRESS;
        case StreamFilter::Rpm: return ARCHIVE_FILTER_RPM;
        case StreamFilter::None: break;
    }
    return ARCHIVE_FILTER_NONE;
}

// Turns on the one format reader the profile names.
int enableFormat(archive* reader, ArchiveFormat format) {
    switch (format) {
        // Only the seekable reader, which works from the central directory:
        // the streaming one takes any stray local header for an archive.
        case ArchiveFormat::Zip: return archive_read_support_format_zip_seekable(reader);
        case ArchiveFormat::SevenZip: return archive_read_support_format_7zip(reader);
        case ArchiveFormat::Rar: return archive_read_support_format_rar(reader);
        case ArchiveFormat::Rar5: return archive_read_support_format_rar5(reader);
        case ArchiveFormat::Tar: return archive_read_support_format_tar(reader);
        case ArchiveFormat::Iso9660: return archive_read_support_format_iso9660(reader);
        case ArchiveFormat::Xar: return archive_read_support_format_xar(reader);
        case ArchiveFormat::Cpio: return archive_read_support_format_cpio(reader);
        case ArchiveFormat::Ar: return archive_read_support_format_ar(reader);
        case ArchiveFormat::Raw: break;
    }
    // The raw reader needs at least one byte; an empty payload is the
    // empty reader's.
    const int raw = archive_read_support_format_raw(reader);
    const int empty = archive_read_support_format_empty(reader);
    return raw < empty ? raw : empty;
}

// Installs the one filter before the reader opens, so that it does not bid
// and cannot be stacked on its own output. The compress filter reads its
// header while being installed, which needs an opened reader: it is left
// to bidding instead.
int addSingleFilter(archive* reader, StreamFilter filter) {
    if (filter == StreamFilter::Compress) {
        return archive_read_support_filter_compress(reader);
    }
    return archive_read_append_filter(reader, filterCode(filter));
}

// Stacks the filters the profile chose from the stream's first bytes.
HRESULT appendChosenFilters(const LibarchiveProfile& format, archive* reader, StreamSource& source) {
    BoundedReader peek(*source.stream(), source.size());
    FilterChain filters;
    const HRESULT chosen = format.chooseFilters(peek, filters);
    // The peek moved the stream; libarchive starts from the beginning.
    const HRESULT rewound = source.rewind();
    if (chosen != S_OK || rewound != S_OK) {
        return chosen != S_OK ? chosen : rewound;
    }
    for (const StreamFilter filter : filters) {
        if (archive_read_append_filter(reader, filterCode(filter)) < ARCHIVE_WARN) {
            return S_FALSE;
        }
    }
    return S_OK;
}

}  // namespace

OpenedReader openReader(const LibarchiveProfile& format, StreamSource& source, PassphraseOffer* passphrase) {
    OpenedReader result;
    const HRESULT rewound = source.rewind();
    if (rewound != S_OK) {
        result.status = rewound;
        return result;
    }
    result.reader.reset(archive_read_new());
    archive* reader = result.reader.get();
    if (reader == nullptr) {
        result.status = E_OUTOFMEMORY;
        return result;
    }
    if (enableFormat(reader, format.format) == ARCHIVE_FATAL) {
        result.status = E_FAIL;
        return result;
    }
    if (passphrase != nullptr) {
        passphrase->attachTo(reader);
    }
    source.attachTo(reader);
    if (format.kind == FormatKind::SingleStream && addSingleFilter(reader, format.filter) != ARCHIVE_OK) {
        result.status = E_FAIL;
        return result;
    }
    if (format.chooseFilters != nullptr) {
        if (const HRESULT appended = appendChosenFilters(format, reader, source); appended != S_OK) {
            result.status = appended;
            return result;
        }
    }
    if (archive_read_open1(reader) < ARCHIVE_WARN) {
        result.status = failureStatus(source);
        return result;
    }
    if (format.kind == FormatKind::SingleStream) {
        // The compress filter was chosen by bidding, which may have stacked
        // it more than once; anything but exactly one layer is refused.
        if (archive_filter_count(reader) != 2 || archive_filter_code(reader, 0) != filterCode(format.filter)) {
            result.status = S_FALSE;
            return result;
        }
        // Telling an empty stream from one that failed to decode: the raw
        // reader refuses both, and only a failure leaves an error behind.
        result.decodeFailed = archive_errno(reader) != 0 || archive_error_string(reader) != nullptr;
    }
    return result;
}

}  // namespace enginelib
