/*
 * Collects what the engine writes by appending it to a vector owned by someone else, so the data
 * outlives the stream, which deletes itself on its last Release.
 */
#include "streams/cbuf_out_stream.h"

#include <new>
#include <stdexcept>

namespace arc {

HRESULT CBufOutStream::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) {
        return E_NOINTERFACE;
    }
    *out = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
}

ULONG CBufOutStream::AddRef() { return addReference(); }

ULONG CBufOutStream::Release() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT CBufOutStream::Write(const void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    if (data == nullptr || size == 0) {
        return E_FAIL;
    }
    const auto* bytes = static_cast<const Byte*>(data);
    // Growing the vector can throw, and both exceptions become a status so that they do not reach
    // the engine. A failed append leaves the earlier bytes as they were and the reported count at
    // 0.
    try {
        m_target.insert(m_target.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    if (processedSize != nullptr) {
        *processedSize = size;
    }
    return S_OK;
}

}  // namespace arc
