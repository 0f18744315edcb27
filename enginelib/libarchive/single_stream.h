// The header of a single compressed stream: whether it is one of the
// format's, and the name a gzip header stores. The raw reader takes any
// bytes, so this check is what makes such a class refuse foreign data.
#pragma once

#include <optional>
#include <string>

#include "enginelib/libarchive/stream_source.h"

namespace enginelib {

struct SingleStreamHeader {
    // The original file name (gzip), as UTF-8.
    std::optional<std::string> name;
    // The modification time the header states (gzip), Unix seconds.
    std::optional<UInt32> modified;
};

// Reads the start of the stream and checks it against the signature of
// the filter `filterCode`. Nothing when it does not match.
std::optional<SingleStreamHeader> readSingleStreamHeader(IInStream& stream, int filterCode);

}  // namespace enginelib
