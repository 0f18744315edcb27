// The library's one entry point.
#include <new>

#include "engine/com_ptr.h"
#include "enginelib/core/in_archive.h"
#include "enginelib/registry.h"

// Turns a class id and an interface id into a new archive object of the matching format. The class
// is looked up before the interface is compared, so an unknown class is reported first, and
// nothing is allocated for either refusal. `*out` is cleared once the pointers are checked, so
// these refusals leave it null.
extern "C" __attribute__((visibility("default"))) HRESULT CreateObject(const GUID* classId, const GUID* interfaceId,
                                                                         void** out) {
    if (classId == nullptr || interfaceId == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    const enginelib::ServedFormat* format = enginelib::formatForClassId(*classId);
    if (format == nullptr) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (*interfaceId != IID_IInArchive && *interfaceId != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    auto* object = new (std::nothrow) enginelib::InArchive(format->create);
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    // QueryInterface takes the caller's reference; the temporary one keeps
    // the object alive until then.
    const ComPtr<enginelib::InArchive> holder(object);
    return object->QueryInterface(*interfaceId, out);
}
