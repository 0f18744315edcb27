// The layout of a universal (fat) binary: one part per architecture slice,
// named by its architecture (x86_64, arm64, i386, ppc, ...; an unknown CPU
// as "cpu<type>"), the fat header as "[headers]" and the alignment between
// slices as gaps. Java class files start with the same magic: a header is
// refused unless it is plausible (1 to 30 slices, each inside the file, at
// an offset its alignment allows, none overlapping another or the header).
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::macho {

HRESULT readUniversalLayout(BoundedReader& file, executable::ImageLayout& layout);

// The name of an architecture, as the tools for these files spell it.
std::u16string architectureName(UInt32 cpuType, UInt32 cpuSubtype);

}  // namespace enginelib::macho
