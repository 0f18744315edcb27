// The loaded engine library and its object factory.
#pragma once

#include <string>

#include "engine/interfaces.h"
#include "platform/dynamic_library.h"

namespace arc {

class BitEngineLibrary {
public:
    // Loads the library at `path` and looks up its factory; throws
    // BitException "Cannot load 7-zip library (error N)" or
    // "Cannot get CreateObject (error N)". A failed constructor leaves
    // nothing loaded.
    explicit BitEngineLibrary(const std::u16string& path);
    virtual ~BitEngineLibrary();

    BitEngineLibrary(const BitEngineLibrary&) = delete;
    BitEngineLibrary& operator=(const BitEngineLibrary&) = delete;

    // Calls the factory with the arguments unchanged. Returns only on S_OK,
    // when `*out` holds one reference owned by the caller; otherwise throws
    // BitException "Cannot get class object" with the factory's result.
    void createEngineObject(const GUID* classId, const GUID* interfaceId, void** out) const;

private:
    HMODULE m_module;
    CreateObjectFunc m_createObject;
};

}  // namespace arc
