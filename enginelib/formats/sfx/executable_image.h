// Where the image of an executable ends: what follows it in the file (the
// overlay) is no part of the program, and a self-extractor keeps its
// archive there.
#pragma once

#include <optional>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::sfx {

// The end of a PE image ("MZ", a valid PE header): the furthest end of raw
// data of its sections, or of its headers when no section has raw data.
// Nothing when the headers are not a PE's or point outside the stream.
std::optional<UInt64> peImageEnd(BoundedReader& reader);

// The end of an ELF image (32 or 64 bit, either byte order): the furthest
// end of its program headers' file contents, its sections' file contents
// and the two header tables themselves. Nothing when the header is not an
// ELF's or a table lies outside the stream.
std::optional<UInt64> elfImageEnd(BoundedReader& reader);

// The image end of whichever of the two the stream holds.
std::optional<UInt64> executableImageEnd(BoundedReader& reader);

}  // namespace enginelib::sfx
