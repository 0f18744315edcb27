/*
 * Shows a window of a base stream as a stream with its own position and reference count. Seek only
 * moves that position; Read then seeks the base to the window's offset plus the position. The
 * memory view is the base's, narrowed to the window.
 */
#include "enginelib/core/sub_stream.h"

#include <algorithm>

#include "enginelib/core/seek_position.h"
#include "enginelib/core/stream_memory.h"

namespace enginelib {

SubStream::SubStream(IInStream& base, UInt64 offset, UInt64 size) : m_base(&base), m_offset(offset), m_size(size) {}

HRESULT SubStream::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    // `out` is untyped, so the cast must pick the base whose methods the caller will use. The
    // memory interface is offered only if the base shows its memory now.
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
        *out = static_cast<IInStream*>(this);
    } else if (iid == IID_IInStreamMemory && streamMemory(*m_base.get())) {
        *out = static_cast<IInStreamMemory*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The caller owns this reference and must release it.
    AddRef();
    return S_OK;
}

HRESULT SubStream::GetMemory(const Byte** data, UInt64* size) {
    if (data == nullptr || size == nullptr) {
        return E_INVALIDARG;
    }
    const std::optional<StreamMemory> base = streamMemory(*m_base.get());
    // The window may claim more than the base holds, so it is checked here, by subtraction to
    // avoid overflow.
    if (!base || m_offset > base->size || m_size > base->size - m_offset) {
        return E_FAIL;
    }
    *data = base->data + m_offset;
    *size = m_size;
    return S_OK;
}

ULONG SubStream::AddRef() { return ++m_references; }

ULONG SubStream::Release() {
    const ULONG left = --m_references;
    if (left == 0) {
        // The count is no longer touched after this, which is why `left` was copied.
        delete this;
    }
    return left;
}

HRESULT SubStream::Read(void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    // At or past the end, success with zero bytes is the end-of-stream signal.
    if (size == 0 || m_position >= m_size) {
        return S_OK;
    }
    const auto wanted = static_cast<UInt32>(std::min<UInt64>(size, m_size - m_position));
    // The base stream's position is shared with whoever else reads it, so
    // every read says where it starts.
    if (const HRESULT sought = m_base->Seek(static_cast<Int64>(m_offset + m_position), STREAM_SEEK_SET, nullptr);
        sought != S_OK) {
        return sought;
    }
    UInt32 done = 0;
    const HRESULT status = m_base->Read(data, wanted, &done);
    // Counted even when the read failed, so the position matches the bytes reported.
    m_position += done;
    if (processedSize != nullptr) {
        *processedSize = done;
    }
    return status;
}

HRESULT SubStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
    // Seeking past the window's end is allowed; Read then gives nothing.
    if (const HRESULT status = seekPosition(m_position, m_size, offset, seekOrigin, m_position); status != S_OK) {
        return status;
    }
    if (newPosition != nullptr) {
        *newPosition = m_position;
    }
    return S_OK;
}

}  // namespace enginelib
