/*
 * Loads the engine library, finds its factory function and creates engine objects through it. The
 * module stays loaded exactly as long as this object lives, and the code of the created objects
 * lies in that module, so they must be released before it is destroyed.
 */
#include "archive/bit_engine_library.h"

#include "archive/bit_exception.h"
#include "platform/last_error.h"

namespace arc {

namespace {

// The prefix ends in an open parenthesis that is closed here: error 126 gives "(error 126)".
// GetLastError returns a DWORD, which selects the converting constructor, so the status becomes
// 0x8007007E.
[[noreturn]] void throwWithLastError(const std::u16string& prefix) {
    const std::u16string message = prefix + toWideDecimal(GetLastError()) + u")";
    throw BitException(message, GetLastError());
}

}  // namespace

BitEngineLibrary::BitEngineLibrary(const std::u16string& path)
    : m_module(LoadLibraryW(path.c_str())), m_createObject(nullptr) {
    if (m_module == nullptr) {
        throwWithLastError(u"Cannot load 7-zip library (error ");
    }
    m_createObject = reinterpret_cast<CreateObjectFunc>(GetProcAddress(m_module, kCreateObjectExport));
    // A constructor that throws never reaches the destructor, so this path has to unload the
    // module itself.
    if (m_createObject == nullptr) {
        // Unload first: the reported error is the one current afterwards.
        FreeLibrary(m_module);
        throwWithLastError(u"Cannot get CreateObject (error ");
    }
}

BitEngineLibrary::~BitEngineLibrary() { FreeLibrary(m_module); }

void BitEngineLibrary::createEngineObject(const GUID* classId, const GUID* interfaceId, void** out) const {
    const HRESULT result = m_createObject(classId, interfaceId, out);
    if (result != S_OK) {
        throw BitException("Cannot get class object", result);
    }
}

}  // namespace arc
