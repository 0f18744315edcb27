// The reader of an executable that keeps an archive among its resources
// rather than after its image: a cabinet in an RCDATA resource, as the
// Windows package installer's self-extractors carry theirs. The cabinet's
// reader sees the resource's bytes alone, as if they were the whole file.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/executable/executable_reader.h"
#include "enginelib/formats/sfx/overlay_reader.h"

namespace enginelib::executable {

// S_FALSE when no RCDATA resource of `parse`'s layout opens as a cabinet.
std::unique_ptr<FormatReader> makeResourceArchiveReader(LayoutParser parse, sfx::InnerReaderFactory makeInner);

}  // namespace enginelib::executable
