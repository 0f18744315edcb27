// The reader of a format that libarchive reads, shaped by the format's
// profile (profiles.h): it lists the archive with libarchive, completes
// the listing from the format's own headers where the profile says so,
// and decodes items through LibarchiveDecoder.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"
#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// The profile is copied: the reader depends on nothing of the caller's.
std::unique_ptr<FormatReader> makeLibarchiveReader(const LibarchiveProfile& profile);

}  // namespace enginelib
