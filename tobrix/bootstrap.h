// The process-wide engine library and extractor, made when the module's
// shared library is loaded.
#pragma once

#include <string>

#include "archive/bit_engine_library.h"
#include "archive/bit_mem_extractor.h"

namespace tobrix {

// Both set at load and never reassigned; null when the engine failed to load.
extern arc::BitEngineLibrary* g_library;
extern arc::BitMemExtractor* g_extractor;

// Why the engine could not be loaded; all empty when it loaded.
struct LoadFailure {
    // The archive layer's message, which the failed import reports.
    std::string message;
    // The engine file the loader was asked for (UTF-8) and the loader's own
    // words on it (the file and the reason), when the loader failed.
    std::string enginePath;
    std::string loaderError;
};

const LoadFailure& loadFailure();

}  // namespace tobrix
