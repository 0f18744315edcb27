// Recognises the single compressed streams that the signature tables do not
// name, by their magic numbers: zstd (after any skippable frames), lz4
// frames (likewise) and lzip. Detection and the readers use the same rule.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib::streams {

enum class CompressedStream { kNone, kZstd, kLz4, kLzip };

CompressedStream probeCompressedStream(BoundedReader& reader);

}  // namespace enginelib::streams
