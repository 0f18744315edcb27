// Finding the file of a loaded module from an address inside it.
#pragma once

#include "platform/dynamic_library.h"

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// With FROM_ADDRESS, `address` is an address inside the module. The handle
// is the module's load address; the module's reference count is not changed.
BOOL GetModuleHandleExA(DWORD flags, const char* address, HMODULE* module);

// Writes the module's path (UTF-16) into `fileName`, cut to `size` - 1 units
// plus a terminating zero. Returns the units written without the zero.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size);
