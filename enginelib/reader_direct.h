// A FormatReader's decoder seen as the engine's direct reader, so that a
// format with a reader of its own is extracted through it by the existing
// extraction session: every item goes to the decoder, none to libarchive.
#pragma once

#include <memory>

#include "enginelib/direct_reader.h"
#include "enginelib/format_reader.h"

namespace enginelib {

// `reader` has opened `input`; both outlive the result.
std::unique_ptr<DirectReader> makeReaderDirect(const FormatReader& reader, IInStream& input);

}  // namespace enginelib
