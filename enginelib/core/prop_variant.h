// Fills the caller's PROPVARIANT; strings are BSTRs the receiver frees.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace enginelib {

void setEmpty(PROPVARIANT& value);
void setBool(PROPVARIANT& value, bool flag);
void setUInt32(PROPVARIANT& value, UInt32 number);
void setUInt64(PROPVARIANT& value, UInt64 number);
void setFileTime(PROPVARIANT& value, FILETIME time);
// E_OUTOFMEMORY when the string cannot be allocated (the value stays empty).
HRESULT setString(PROPVARIANT& value, const std::u16string& text);

}  // namespace enginelib
