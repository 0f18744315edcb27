// Run-time loading of shared libraries with the Windows loader's contract.
#pragma once

#include <string>

#include "platform/win_types.h"

struct ModuleHandle;
using HMODULE = ModuleHandle*;
using FARPROC = void (*)();

// Loads the library at `path` (UTF-16). Null on failure, with last error 126.
HMODULE LoadLibraryW(LPCWSTR path);

// Null when the export is missing, with last error 127.
FARPROC GetProcAddress(HMODULE module, const char* name);

BOOL FreeLibrary(HMODULE module);

namespace platform {

// The system loader's own words for the calling thread's last LoadLibraryW
// or GetProcAddress: the file and what went wrong with it after a failure,
// empty after a success. The Windows error number says only which call
// failed; this says why.
const std::string& lastLoaderError();

}  // namespace platform
