// Runs when the interpreter loads the module's shared library: finds the
// module's own file, loads the engine beside it and builds the one extractor,
// logging each step. Tear-down at process exit runs in reverse.
#include "tobrix/bootstrap.h"

#include <climits>
#include <vector>

#include "archive/formats/bit_formats.h"
#include "platform/module_file.h"
#include "platform/utf.h"
#include "tobrix/console_log.h"
#include "tobrix/engine_path.h"

namespace tobrix {

arc::BitEngineLibrary* g_library = nullptr;
arc::BitMemExtractor* g_extractor = nullptr;

namespace {

// Longer than the Windows path limit: a module deep inside a virtual
// environment must not have its path cut short.
constexpr DWORD kModuleFileNameCapacity = PATH_MAX;

LoadFailure g_loadFailure;

std::u16string ownModuleFile() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(&ownModuleFile), &module);
    logLine(u"HMODULE is " + pointerText(module));
    std::vector<WCHAR> name(kModuleFileNameCapacity, 0);
    GetModuleFileNameW(module, name.data(), kModuleFileNameCapacity);
    return std::u16string(name.data());
}

std::u16string locateEngine() {
    const std::u16string moduleFile = ownModuleFile();
    logLine(u"module name: " + moduleFile);
    const std::u16string enginePath = enginePathFor(moduleFile);
    g_loadFailure.enginePath = platform::toUtf8(enginePath);
    logLine(u"loading 7z.dll: " + quotedText(enginePath));
    logLine(u"Loading 7z.dll");
    return enginePath;
}

arc::BitEngineLibrary& engine_library() {
    static arc::BitEngineLibrary library(locateEngine());
    return library;
}

arc::BitMemExtractor& process_extractor() {
    static arc::BitMemExtractor extractor(*g_library, arc::BitFormats::Automatic);
    return extractor;
}

// Announces the module's life: constructed after the extractor, so it is
// destroyed (and says so) before the extractor and the engine go.
struct LifetimeLog {
    LifetimeLog() {
        logLine(u"Extension module loaded");
        logEmptyLine();
    }
    ~LifetimeLog() {
        logLine(u"Extension module unloaded");
        logEmptyLine();
    }
    LifetimeLog(const LifetimeLog&) = delete;
    LifetimeLog& operator=(const LifetimeLog&) = delete;
};

bool bootstrap() {
    logLine(u"== Loading extension module (.pyd)");
    try {
        g_library = &engine_library();
        g_extractor = &process_extractor();
        static const LifetimeLog lifetime_log;
        return true;
    } catch (const std::exception& failure) {
        // Leaving the shared library's initialisation with an exception would
        // abort the interpreter; the import reports the message instead.
        g_loadFailure.message = failure.what();
        g_loadFailure.loaderError = platform::lastLoaderError();
        return false;
    } catch (...) {
        g_loadFailure.message = "Cannot load 7-zip library";
        return false;
    }
}

const bool g_loaded = bootstrap();

}  // namespace

const LoadFailure& loadFailure() { return g_loadFailure; }

}  // namespace tobrix
