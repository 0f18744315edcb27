// .pmd files (Ppmd): for each file the PPMd archiver's header, then the
// file's data coded by the PPMd model of the header's variant, order and
// memory, ending with the model's end marker. One item per file, named by
// the stored name. Variant H is
// decoded by the engine's own PPMd codec; other variants are listed, with
// "unsupported method" as their result.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makePpmdReader();

}  // namespace enginelib
