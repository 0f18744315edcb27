// exFAT volumes: their files and folders as items, read through the first
// allocation table or, for a file that says so, as contiguous clusters.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeExFatReader();

}  // namespace enginelib
