// The layout of an ELF file (32 or 64 bit, either byte order): one part per
// section with file bytes, named from the section name table; the section
// header table as "[section headers]". A file without a section table
// lists its loadable segments as "[segment N]" instead.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::elf {

// S_FALSE when the file is not an ELF or a header table lies outside it.
HRESULT readElfLayout(BoundedReader& file, executable::ImageLayout& layout);

}  // namespace enginelib::elf
