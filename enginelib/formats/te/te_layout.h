// The layout of a UEFI terse executable: a PE image whose headers were
// replaced by the 40-byte "VZ" header, followed by the PE's section table.
// Section pointers still count from the PE's start: the header says how many
// bytes were stripped in front of the table (less its own size).
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::te {

// S_FALSE when the file is not a TE image, its section table lies outside
// it or a section would start before the file.
HRESULT readTeLayout(BoundedReader& file, executable::ImageLayout& layout);

}  // namespace enginelib::te
