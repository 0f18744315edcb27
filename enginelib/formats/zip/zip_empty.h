// Recognises a zip archive without entries, which libarchive's seekable zip
// reader does not bid on.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib {

// S_OK when the stream ends with an end-of-central-directory record that
// counts no entries (and its comment, if any), whatever comes before it;
// S_FALSE when it is anything else; otherwise the stream's own failure.
HRESULT isEmptyZip(BoundedReader& reader);

}  // namespace enginelib
