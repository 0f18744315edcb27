// Whether a stream starts as one of a single-stream format's (bzip2, lzma,
// xz, compress). The raw reader takes any bytes, so this check is what
// makes such a class refuse foreign data.
#pragma once

#include "engine/interfaces.h"

namespace enginelib {

// Reads the start of the stream and checks it against the signature of
// the filter `filterCode`.
bool isSingleStreamOf(IInStream& stream, int filterCode);

}  // namespace enginelib
