// The reader of an executable format: a self-extractor reads as the
// archive it carries after its image or in its resources; any other executable of the format
// lists its sections and the pseudo-items around them (image_layout.h).
#pragma once

#include <memory>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/executable/image_layout.h"
#include "enginelib/formats/sfx/overlay_reader.h"

namespace enginelib::executable {

// Reads the layout of one format's executable. S_FALSE: not such an
// executable, or its headers lie outside the file; any other status is
// the stream's failure.
using LayoutParser = HRESULT (*)(BoundedReader& file, ImageLayout& layout);

// Lists the items of `parse`'s layout; nothing else.
std::unique_ptr<FormatReader> makeSectionReader(LayoutParser parse);

// A self-extractor's archive first (through `makeInner`): after the image,
// else among its resources; then the items of `parse`'s layout.
std::unique_ptr<FormatReader> makeExecutableReader(LayoutParser parse, sfx::InnerReaderFactory makeInner);

}  // namespace enginelib::executable
