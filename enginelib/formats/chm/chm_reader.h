// Compiled HTML help (CHM), read through libmspack's CHM decompressor. Every
// file of the directory is an item, named by its path without the leading
// '/': the pages, the "#..." and "$..." files the help viewer keeps, and
// the "::DataSpace/..." files that describe the compressed section. The
// folders are implied by the paths.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeChmReader();

}  // namespace enginelib
