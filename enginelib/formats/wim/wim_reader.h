// WIM images (Windows Imaging): every image's directory tree, files with
// their named streams as "file:stream" items, folders, symbolic links and
// junctions (other reparse points as their reparse data), times and
// attributes. Data is stored, or in chunks compressed with XPRESS or LZX,
// in resources of its own or solid ones; every blob is checked against its
// SHA-1. An image of several images lists each under "<index>/"; an image
// of one lists its tree at the top.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeWimReader();

}  // namespace enginelib
