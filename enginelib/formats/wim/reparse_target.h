// The target of a symbolic link or junction, from the reparse data WIM
// keeps as the entry's unnamed stream (the data without its 8-byte
// header): the printed name, else the substitute name without its "\??\".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::wim {

constexpr UInt32 kReparseTagSymlink = 0xA000000C;
constexpr UInt32 kReparseTagMountPoint = 0xA0000003;

bool isLinkTag(UInt32 tag);

// The target in UTF-8 with '/' between names; none when the data does not
// hold one.
std::optional<std::string> linkTarget(UInt32 tag, const std::vector<Byte>& data);

}  // namespace enginelib::wim
