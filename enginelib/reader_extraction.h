// Extraction through a FormatReader: each requested item's data goes to
// the callback's output stream, decoded by one decoder of the reader.
#pragma once

#include <vector>

#include "enginelib/format_reader.h"

namespace enginelib {

// One Extract call. S_OK when every item was reported; otherwise the first
// failure of the callback, of a stream or of a refused password.
HRESULT extractWithReader(const FormatReader& reader, IInStream& input, const std::vector<UInt32>& indices,
                          IArchiveExtractCallback& callback, bool testMode);

}  // namespace enginelib
