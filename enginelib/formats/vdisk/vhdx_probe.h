// The file type identifier every VHDX image starts with.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::vdisk {

constexpr std::size_t kVhdxSignatureSize = 8;

// True when `bytes` (at least kVhdxSignatureSize of them) start a VHDX file.
bool isVhdxSignature(const Byte* bytes, std::size_t size);

}  // namespace enginelib::vdisk
