// SquashFS 4.0 images (firmware, snaps, AppImages), read by the engine
// itself: every inode kind, data blocks and fragments, holes, and each
// compressor the format names (gzip, lzma, lzo, xz, lz4, zstd).
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeSquashFsReader();

}  // namespace enginelib
