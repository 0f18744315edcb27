/*
 * Implements the COM side of a virtual disk: interface lookup, reference counting, and a stream
 * position over the disk's bytes. Read and Seek share m_position, and Read leaves fetching the
 * bytes to the format's readAt.
 */
#include "enginelib/formats/vdisk/virtual_disk.h"

#include <algorithm>

#include "enginelib/core/seek_position.h"

namespace enginelib::vdisk {

HRESULT VirtualDisk::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialInStream && iid != IID_IInStream) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IInStream*>(this);
    AddRef();
    return S_OK;
}

ULONG VirtualDisk::AddRef() { return ++m_references; }

ULONG VirtualDisk::Release() {
    // The count is copied because the member is gone once the object deletes itself.
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT VirtualDisk::Read(void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    if (size == 0 || m_position >= m_size) {
        return S_OK;
    }
    // Clamping keeps readAt inside the disk: at position 90 of 100, a request for 64 bytes becomes
    // 10.
    const auto wanted = static_cast<UInt32>(std::min<UInt64>(size, m_size - m_position));
    if (const HRESULT status = readAt(m_position, static_cast<Byte*>(data), wanted); status != S_OK) {
        return status;
    }
    // Moves only after readAt succeeds, so a failed read leaves the position where it was and
    // reports 0 bytes.
    m_position += wanted;
    if (processedSize != nullptr) {
        *processedSize = wanted;
    }
    return S_OK;
}

HRESULT VirtualDisk::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
    if (const HRESULT status = seekPosition(m_position, m_size, offset, seekOrigin, m_position); status != S_OK) {
        return status;
    }
    if (newPosition != nullptr) {
        *newPosition = m_position;
    }
    return S_OK;
}

}  // namespace enginelib::vdisk
