// HFS, HFS+ and HFSX volumes: their files and folders as items, a
// non-empty resource fork as "<file>/..namedfork/rsrc", compressed files
// decoded, hard links as the file they name.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeHfsReader();

}  // namespace enginelib
