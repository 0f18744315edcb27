// The tar reader: lists the archive from its headers (tar_listing.h) and
// copies each member's bytes straight from where they lie, in any order,
// without reading the members before it. Archives the header walk leaves
// to libarchive are read by libarchive's reader, whole.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeTarReader();

}  // namespace enginelib
