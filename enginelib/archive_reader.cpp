#include "enginelib/archive_reader.h"

namespace enginelib {
namespace {

// Why a reader failed: the stream's own status when the stream broke,
// otherwise a plain failure (not an archive of this format, or damaged).
HRESULT failureStatus(const StreamSource& source) {
    return source.streamError() != S_OK ? source.streamError() : S_FALSE;
}

}  // namespace

OpenedReader openReader(const FormatTraits& format, StreamSource& source, PasswordRequest* password) {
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
    if (password != nullptr) {
        password->attachTo(reader);
    }
    source.attachTo(reader);
    if (archive_read_open1(reader) < ARCHIVE_WARN) {
        result.status = failureStatus(source);
        return result;
    }
    if (format.kind == FormatKind::SingleStream && archive_read_append_filter(reader, format.filterCode) != ARCHIVE_OK) {
        result.status = failureStatus(source);
        return result;
    }
    return result;
}

}  // namespace enginelib
