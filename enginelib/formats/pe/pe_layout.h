// The layout of a PE image (PE32 or PE32+): one part per section with raw
// bytes, named by the section's name (long names from the string table),
// and its resources as extra items (pe_resources.h), with its icon groups
// rebuilt as icon files (pe_icons.h).
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::pe {

// S_FALSE when the file is not a PE image or its section table lies
// outside it.
HRESULT readPeLayout(BoundedReader& file, executable::ImageLayout& layout);

}  // namespace enginelib::pe
