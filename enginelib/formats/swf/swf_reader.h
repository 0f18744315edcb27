// Uncompressed SWF files (Swf): the media they embed as items (swf_media.h
// names them), or, when they embed none, their tag stream as one item
// named "[tags]".
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeSwfReader();

}  // namespace enginelib
