// Names as UDF stores them: OSTA compressed Unicode (a byte saying 8 or 16
// bits, then the characters), and symbolic links as path components.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/win_types.h"

namespace enginelib::udf {

// The name in `size` bytes of compressed Unicode; nothing for an unknown
// compression.
std::optional<std::u16string> decodeCompressedUnicode(const Byte* bytes, std::size_t size);

// A symbolic link's target (UTF-8) from its path components; nothing when
// they are damaged.
std::optional<std::string> linkTargetFromComponents(const Byte* bytes, std::size_t size);

}  // namespace enginelib::udf
