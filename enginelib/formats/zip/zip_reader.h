// The zip reader: libarchive's, with the engine's zip profile, shown only the
// archive when data was put before it (a zipapp's "#!" line, a zip appended
// to another file).
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeZipReader();

}  // namespace enginelib
