/*
 * Uses dladdr to get from an address to the module that contains it, and from there to its load
 * address or file path. The handle GetModuleHandleExA stores is what GetModuleFileNameW expects;
 * neither takes a reference that must be released.
 */
#include "platform/module_file.h"

#include <dlfcn.h>

#include <string>

#include "platform/last_error.h"
#include "platform/utf.h"

BOOL GetModuleHandleExA(DWORD flags, const char* address, HMODULE* module) {
    if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        *module = nullptr;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    *module = static_cast<HMODULE>(info.dli_fbase);
    return 1;
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The handle is the module's load address, which lies inside the module.
    Dl_info info{};
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr) {
        fileName[0] = 0;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string wide = platform::fromUtf8(info.dli_fname);
    // Keeps one unit for the zero: a path of 5 units with a size of 5 is cut to 4, so a result of
    // size - 1 can mean a cut path.
    const DWORD copied = wide.size() < size ? static_cast<DWORD>(wide.size()) : size - 1;
    wide.copy(fileName, copied);
    fileName[copied] = 0;
    return copied;
}
