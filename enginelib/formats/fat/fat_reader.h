// FAT12, FAT16 and FAT32 volumes: their files and folders as items, read
// through the first allocation table.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeFatReader();

}  // namespace enginelib
