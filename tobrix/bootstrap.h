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

// The loader's message when the engine could not be loaded, else empty.
const std::string& loadFailure();

}  // namespace tobrix
