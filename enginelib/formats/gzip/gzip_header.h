// The header of a gzip stream's first member: whether the stream is gzip,
// and the name and time it stores for its one item.
#pragma once

#include <optional>
#include <string>

#include "engine/interfaces.h"

namespace enginelib {

struct GzipHeader {
    // The original file name, as UTF-8.
    std::optional<std::string> name;
    // The modification time the header states, Unix seconds.
    std::optional<UInt32> modified;
};

// Reads the start of the stream; nothing when it is not a gzip header.
std::optional<GzipHeader> readGzipHeader(IInStream& stream);

}  // namespace enginelib
