// The layout of a Mach-O file (32 or 64 bit, either byte order): one part
// per section with file bytes, named "<segment>/<section>" from the
// section's own header (so "__TEXT/__text", also in object files whose one
// segment has no name); a segment with file bytes but no sections (such as
// __LINKEDIT) is one part named by the segment. Zero-fill sections have no
// file bytes and are not listed. The symbol tables, relocations and the
// link-edit data that commands point at count as part of the image.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::macho {

// S_FALSE when the file is not a Mach-O file or its load commands lie
// outside it or overrun one another.
HRESULT readMachOLayout(BoundedReader& file, executable::ImageLayout& layout);

}  // namespace enginelib::macho
