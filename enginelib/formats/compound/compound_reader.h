// Compound files (.msi, .msp, .doc, .xls, .ppt, .msg, ...), read by the
// engine itself: every stream an item, every storage a folder, paths
// joined with '/'. Both sector sizes, the mini stream, FAT sectors listed
// beyond the header; loops in sector chains or in the directory tree are
// data errors, never hangs. Names as compound_names.h shows them.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeCompoundReader();

}  // namespace enginelib
