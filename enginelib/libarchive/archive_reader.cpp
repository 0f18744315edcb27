#include "enginelib/libarchive/archive_reader.h"

namespace enginelib {
namespace {

// Why a reader failed: the stream's own status when the stream broke,
// otherwise a plain failure (not an archive of this format, or damaged).
HRESULT failureStatus(const StreamSource& source) {
    return source.streamError() != S_OK ? source.streamError() : S_FALSE;
}

// Installs the one filter before the reader opens, so that it does not bid
// and cannot be stacked on its own output. The compress filter reads its
// header while being installed, which needs an opened reader: it is left
// to bidding instead.
int addSingleFilter(archive* reader, int filterCode) {
    if (filterCode == ARCHIVE_FILTER_COMPRESS) {
        return archive_read_support_filter_compress(reader);
    }
    return archive_read_append_filter(reader, filterCode);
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
    if (format.enable(reader) == ARCHIVE_FATAL) {
        result.status = E_FAIL;
        return result;
    }
    if (passphrase != nullptr) {
        passphrase->attachTo(reader);
    }
    source.attachTo(reader);
    if (format.kind == FormatKind::SingleStream && addSingleFilter(reader, format.filterCode) != ARCHIVE_OK) {
        result.status = E_FAIL;
        return result;
    }
    if (format.appendFilters != nullptr) {
        GuardReader peek(*source.stream(), source.size());
        const HRESULT chosen = format.appendFilters(reader, peek);
        // The peek moved the stream; libarchive starts from the beginning.
        const HRESULT rewound = source.rewind();
        if (chosen != S_OK || rewound != S_OK) {
            result.status = chosen != S_OK ? chosen : rewound;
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
        if (archive_filter_count(reader) != 2 || archive_filter_code(reader, 0) != format.filterCode) {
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
