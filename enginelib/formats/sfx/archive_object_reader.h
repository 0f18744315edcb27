// A FormatReader over the engine's own archive object (InArchive) for one
// format: how the executable reader reaches the 7z, zip and rar readers
// until every format is served through a FormatReader of its own.
#pragma once

#include <memory>

#include "enginelib/format_reader.h"

namespace enginelib::sfx {

// The reader of the format with this id among 7z, zip, rar and rar5; null
// for any other.
std::unique_ptr<FormatReader> makeArchiveObjectReader(Byte formatId);

}  // namespace enginelib::sfx
