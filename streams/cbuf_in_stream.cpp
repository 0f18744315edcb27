/*
 * Serves reads and seeks over a block of memory that stays the caller's. init sets the block and
 * rewinds; Read copies from the current position and advances it, and Seek moves it freely, even
 * past the end. GetMemory hands out the same block without touching the position. The Release that
 * brings the count to zero deletes the object.
 */
#include "streams/cbuf_in_stream.h"

#include <cstring>

void CBufInStream::init(const Byte* data, std::size_t size) {
    m_data = data;
    m_size = size;
    m_position = 0;
}

HRESULT CBufInStream::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    // The object has two separate interface bases, so each id must be answered with the cast to
    // its own base.
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
        *out = static_cast<IInStream*>(this);
    } else if (iid == IID_IInStreamMemory) {
        *out = static_cast<IInStreamMemory*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CBufInStream::GetMemory(const Byte** data, UInt64* size) {
    if (data == nullptr || size == nullptr) {
        return E_INVALIDARG;
    }
    *data = m_data;
    *size = m_size;
    return S_OK;
}

ULONG CBufInStream::AddRef() { return addReference(); }

ULONG CBufInStream::Release() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT CBufInStream::Read(void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    // Seek may leave the position past the end; returning here also keeps the subtraction below
    // from wrapping.
    if (size == 0 || m_position >= m_size) {
        return S_OK;
    }
    const UInt64 available = m_size - m_position;
    // The smaller value is picked in 64 bits, so it fits 32 bits when narrowed.
    const auto count = static_cast<UInt32>(available < size ? available : size);
    std::memcpy(data, m_data + m_position, count);
    m_position += count;
    if (processedSize != nullptr) {
        *processedSize = count;
    }
    return S_OK;
}

HRESULT CBufInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
    UInt64 base = 0;
    switch (seekOrigin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = m_position;
            break;
        case STREAM_SEEK_END:
            base = m_size;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // Unsigned arithmetic wraps; the signed view of the sum tells a seek
    // before the start.
    const auto target = static_cast<Int64>(base + static_cast<UInt64>(offset));
    // With 10 bytes, -3 from the end gives 7, while -11 gives -1 and is refused before the
    // position changes.
    if (target < 0) {
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    }
    m_position = static_cast<UInt64>(target);
    if (newPosition != nullptr) {
        *newPosition = m_position;
    }
    return S_OK;
}
