/*
 * Puts dlopen, dlsym and dlclose behind the Windows names, with failures shown by a null or zero
 * return and a last error. LoadLibraryW and GetProcAddress also keep the loader's message for the
 * calling thread and clear it on success; FreeLibrary leaves it alone.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

thread_local std::string t_loaderError;

// Keeps what dlerror() reports for the call that just failed, or `fallback`
// when it reports nothing.
void keepLoaderError(const char* fallback) {
    // dlerror() clears its message when read and may reuse the buffer, so the text is read once
    // and copied.
    const char* text = dlerror();
    t_loaderError = text != nullptr ? text : fallback;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR path) {
    if (path == nullptr) {
        t_loaderError = "no path given";
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string utf8Path = platform::toUtf8(path);
    void* handle = dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        keepLoaderError("cannot load the library");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    t_loaderError.clear();
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        t_loaderError = "no library or no name given";
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Discards an older pending message. Otherwise, a symbol that exists but is null would be
    // reported with that stale text and not with the fallback.
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        keepLoaderError("the export is null");
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    t_loaderError.clear();
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

const std::string& platform::lastLoaderError() { return t_loaderError; }
