// Conversion between UTF-16 and UTF-8, with the contract of the Windows
// code-page calls: a surrogate pair becomes one four-byte sequence and an
// unpaired surrogate becomes U+FFFD.
#pragma once

#include <string>

#include "platform/win_types.h"

constexpr UINT CP_UTF8 = 65001;

// Measures (outputSize 0) or fills the output. Returns the number of bytes
// written or needed, or 0 on failure with the last error set (87 for bad
// arguments, 122 when the output is too small). A length of -1 means the
// input ends at its first zero unit, which is then converted too.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int inputLength,
                        char* output, int outputSize, const char* defaultChar,
                        BOOL* usedDefaultChar);

namespace platform {

std::string toUtf8(const std::u16string& text);

// Decodes UTF-8 into UTF-16; characters outside the Basic Multilingual Plane
// become surrogate pairs and malformed sequences become U+FFFD.
std::u16string fromUtf8(const std::string& text);

}  // namespace platform
