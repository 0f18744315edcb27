// NTFS volumes: the files and folders under the root folder, each file's
// alternate data streams as items "file:stream", the volume's own metadata
// files ($MFT ... $Extend) left out.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeNtfsReader();

}  // namespace enginelib
