// UDF discs and images: their files and folders as items. A bridge disc
// that also carries ISO 9660 is read through its UDF tree (which keeps
// long names and files over 4 GiB) and, when that tree does not read,
// through the reader `fallback` makes.
#pragma once

#include <functional>
#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

using FallbackReaderFactory = std::function<std::unique_ptr<FormatReader>()>;

std::unique_ptr<FormatReader> makeUdfReader(FallbackReaderFactory fallback);

}  // namespace enginelib
