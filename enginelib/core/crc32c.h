// CRC-32C (Castagnoli), as ext4's metadata and VHDX's headers store it.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib {

// Carries `crc` on over `data`, with neither the initial nor the final
// inversion: the caller seeds it (~0 for a fresh sum) and inverts the end
// where its format does.
UInt32 crc32c(UInt32 crc, const Byte* data, std::size_t size);

}  // namespace enginelib
