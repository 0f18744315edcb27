// Compressed SWF files (SwfCompressed): CWS (zlib) and ZWS (LZMA). One
// item, without a name of its own: the uncompressed SWF file, its "FWS"
// header restored, as long as the header states.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeSwfCompressedReader();

}  // namespace enginelib
