// Whether a stream starts as one of a single-stream format's (bzip2, lzma,
// xz, compress). The raw reader takes any bytes, so this check is what
// makes such a class refuse foreign data.
#pragma once

#include "engine/interfaces.h"
#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// Reads the start of the stream and checks it against the signature of
// `filter`'s compressed data.
bool isSingleStreamOf(IInStream& stream, StreamFilter filter);

}  // namespace enginelib
