// Apple Data Compression, the LZ77 variant of old UDIF images (UDCO): each
// code byte starts a literal run, or a copy from up to 64 KiB back.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::vdisk {

// Decodes `in` into exactly `outSize` bytes of `out`. False when the codes
// run out before the output is full, overrun it, or copy from before its
// start.
bool decodeAdc(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize);

}  // namespace enginelib::vdisk
