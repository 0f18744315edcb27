// Windows-style attributes of an item whose archive stores a Unix mode.
#pragma once

#include <optional>

#include "platform/win_types.h"

namespace enginelib {

// The directory and read-only bits, with the Unix mode kept in the high
// 16 bits behind the extension flag 0x8000.
UInt32 attributesFromUnixMode(UInt32 mode, bool isDir);

// The Unix mode (type and permission bits) that attributes made by
// attributesFromUnixMode carry; none for attributes without one.
std::optional<UInt32> unixModeFromAttributes(UInt32 attributes);

}  // namespace enginelib
