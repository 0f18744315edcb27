// ARJ archives, read by the engine itself: stored items and methods 1 to
// 4, each item checked against its CRC-32; folders; Unix links; garbled
// (password-protected) items, ungarbled with the caller's password. An
// item continued from or into another volume is unavailable here.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeArjReader();

}  // namespace enginelib
