// Run-time loading of shared libraries with the Windows loader's contract.
#pragma once

#include "platform/win_types.h"

struct ModuleHandle;
using HMODULE = ModuleHandle*;
using FARPROC = void (*)();

// Loads the library at `path` (UTF-16). Null on failure, with last error 126.
HMODULE LoadLibraryW(LPCWSTR path);

// Null when the export is missing, with last error 127.
FARPROC GetProcAddress(HMODULE module, const char* name);

BOOL FreeLibrary(HMODULE module);
