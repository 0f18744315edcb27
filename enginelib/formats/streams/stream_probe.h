// Recognises the single compressed streams that the signature tables do not
// name: zstd (after any skippable frames), lz4 frames (likewise) and lzip by
// their magic numbers, and Lzma86 (whose table entry knows only one of its
// headers) by a plausible header. Detection and the readers use the same
// rules.
#pragma once

#include <optional>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::streams {

enum class CompressedStream { kNone, kZstd, kLz4, kLzip, kLzma86 };

CompressedStream probeCompressedStream(BoundedReader& reader);

// An Lzma86 stream's header: the x86 branch filter flag, the LZMA
// properties, the decoded size; the LZMA data follows it.
struct Lzma86Header {
    static constexpr std::size_t kSize = 14;
    static constexpr UInt64 kUnknownSize = ~UInt64{0};
    bool x86 = false;
    Byte properties = 0;
    UInt32 dictionarySize = 0;
    UInt64 size = 0;
};

// The header, when the stream begins with a plausible one.
std::optional<Lzma86Header> readLzma86Header(BoundedReader& reader);

}  // namespace enginelib::streams
