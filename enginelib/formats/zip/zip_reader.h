// The zip reader: a zip whose members the engine decodes itself is listed
// from its central directory (zip_listing.h); any other goes to
// libarchive's reader, with the engine's zip profile, shown only the
// archive when data was put before it (a zipapp's "#!" line, a zip appended
// to another file).
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeZipReader();

}  // namespace enginelib
