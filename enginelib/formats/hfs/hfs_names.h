// Names as HFS volumes store them: Mac OS Roman bytes (HFS) or UTF-16
// big-endian units (HFS+), with '/' shown as ':' as Mac OS shows it on
// its Unix side (the path separator of HFS is ':').
#pragma once

#include <cstddef>
#include <string>

#include "platform/win_types.h"

namespace enginelib::hfs {

std::u16string decodeMacRomanName(const Byte* bytes, std::size_t size);
std::u16string decodeUtf16BeName(const Byte* bytes, std::size_t units);

}  // namespace enginelib::hfs
