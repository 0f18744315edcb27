// Recognises an LZH archive by the method of its first header, for the
// methods whose ids the detection's signature table does not hold (it
// knows the "-lh" family at offset 2).
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib {

// `header` (the stream's first bytes, `size` of them) is a level 0 to 3
// header of a method the LZH reader decodes beyond the "-lh" family:
// "-lz4-", "-lz5-", "-lzs-" (LArc) or "-pm0-" to "-pm2-" (PMarc).
bool isLzhByOtherMethod(const Byte* header, std::size_t size);

}  // namespace enginelib
