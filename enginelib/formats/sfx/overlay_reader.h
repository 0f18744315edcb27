// The reader of an executable that carries an archive after its image (a
// self-extractor, an AppImage): it finds the archive (7z, rar, zip, cab or
// SquashFS) and hands the listing and the decoding to that format's
// reader, which sees the archive alone, as if it were the whole file.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib::sfx {

// Makes the reader of the format with this one-byte id, or null when
// there is none.
using InnerReaderFactory = std::unique_ptr<FormatReader> (*)(Byte formatId);

// For PE and ELF files. An executable without such an archive is not
// opened (S_FALSE).
std::unique_ptr<FormatReader> makeOverlayReader(InnerReaderFactory makeInner);

}  // namespace enginelib::sfx
