// The fields of the SVR4 ("newc" 070701, "crc" 070702) cpio header that the
// engine reads itself: an ASCII magic, then thirteen fields of eight
// hexadecimal digits.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/win_types.h"

namespace enginelib::cpio {

constexpr std::size_t kHeaderSize = 110;
constexpr std::size_t kMagicSize = 6;
constexpr std::size_t kFieldSize = 8;
constexpr std::size_t kFileSizeField = 54;
constexpr std::size_t kNameSizeField = 94;
constexpr std::size_t kChecksumField = 102;

// The field's value, or nothing when it holds a character that is not a
// hexadecimal digit.
std::optional<UInt32> hexField(const Byte* field);

}  // namespace enginelib::cpio
