// Length-prefixed UTF-16 strings that cross the engine boundary in both
// directions. Both sides allocate and free them on the C heap with the same
// layout: a 32-bit byte length, the characters, then one zero unit.
#pragma once

#include "platform/win_types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);
