/*
 * Gives the engine a file on disk through Windows file calls. CInFileStream answers the interfaces
 * and leaves the file work to its CInFileHandle, whose methods return false and leave the reason
 * in the thread's last error. The stream turns that into a status with lastErrorStatus, so no
 * other call that sets the last error may come between the two. open must succeed before the other
 * calls are of use, and the handle is closed with the object.
 */
#include "streams/cin_file_stream.h"

#include <algorithm>

#include "platform/last_error.h"

namespace {

constexpr UInt32 kMaxReadChunk = 0x400000;  // 4 MiB

UInt64 combine(DWORD high, DWORD low) { return (static_cast<UInt64>(high) << 32) | low; }

}  // namespace

HRESULT lastErrorStatus() {
    const DWORD error = GetLastError();
    // An error of 0 would convert to S_OK and hide the failure, hence E_FAIL; error 2 becomes
    // 0x80070002.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

CInFileHandle::~CInFileHandle() { close(); }

bool CInFileHandle::open(const std::u16string& path) {
    // If the old file cannot be closed its handle is kept and the new file is not opened, so no
    // handle is lost.
    if (!close()) {
        return false;
    }
    m_handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_handle != INVALID_HANDLE_VALUE;
}

bool CInFileHandle::close() {
    if (m_handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    // The handle is forgotten only after a successful close, so a later close or the destructor
    // can try again.
    if (CloseHandle(m_handle) == 0) {
        return false;
    }
    m_handle = INVALID_HANDLE_VALUE;
    return true;
}

bool CInFileHandle::readChunk(void* data, UInt32 size, UInt32& processedSize) {
    DWORD read = 0;
    // A larger request is cut, not refused: asking for 10 MiB delivers at most 4 MiB and still
    // succeeds, so callers must go on from processedSize.
    const BOOL result = ReadFile(m_handle, data, std::min(size, kMaxReadChunk), &read, nullptr);
    processedSize = read;
    return result != 0;
}

bool CInFileHandle::seek(Int64 offset, UInt32 seekOrigin, UInt64& newPosition) {
    // The offset travels as two halves, and the call writes the high half of the new position back
    // into `high`. An offset of -1 becomes high -1 and low 0xFFFFFFFF.
    LONG high = static_cast<LONG>(static_cast<UInt64>(offset) >> 32);
    const DWORD low = SetFilePointer(m_handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, seekOrigin);
    // This value marks failure but is also a valid low half, as at position 0x1FFFFFFFF, so the
    // last error has to decide.
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD error = GetLastError();
        if (error != 0) {
            LONG currentHigh = 0;
            // A move by 0 from the current place just reads the position.
            const DWORD currentLow = SetFilePointer(m_handle, 0, &currentHigh, FILE_CURRENT);
            const bool known = currentLow != INVALID_SET_FILE_POINTER || GetLastError() == 0;
            newPosition = known ? combine(static_cast<DWORD>(currentHigh), currentLow) : 0;
            // The position query may have changed the last error; the seek's own error is put back
            // for the caller to report.
            SetLastError(error);
            return false;
        }
    }
    newPosition = combine(static_cast<DWORD>(high), low);
    return true;
}

bool CInFileHandle::length(UInt64& size) {
    DWORD high = 0;
    const DWORD low = GetFileSize(m_handle, &high);
    // The same double meaning as in seek: a file of 0xFFFFFFFF bytes returns this low half without
    // an error.
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
        return false;
    }
    size = combine(high, low);
    return true;
}

bool CInFileHandle::information(BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(m_handle, &info) != 0;
}

bool CInFileStream::open(const std::u16string& path) { return m_file.open(path); }

CInFileStream::~CInFileStream() = default;

HRESULT CInFileStream::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IInStream) {
        *out = static_cast<IInStream*>(this);
    } else if (iid == IID_IStreamGetSize) {
        *out = static_cast<IStreamGetSize*>(this);
    } else if (iid == IID_IStreamGetProps) {
        *out = static_cast<IStreamGetProps*>(this);
    } else if (iid == IID_IStreamGetProps2) {
        *out = static_cast<IStreamGetProps2*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The count is shared by all the faces, so it does not matter through which one the caller
    // releases.
    addReference();
    return S_OK;
}

ULONG CInFileStream::AddRef() { return addReference(); }

ULONG CInFileStream::Release() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT CInFileStream::Read(void* data, UInt32 size, UInt32* processedSize) {
    UInt32 read = 0;
    const bool result = m_file.readChunk(data, size, read);
    // The count is stored on failure too, before the status is chosen.
    if (processedSize != nullptr) {
        *processedSize = read;
    }
    return result ? S_OK : lastErrorStatus();
}

HRESULT CInFileStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
    // The three accepted origins have the same numbers as the Windows file-pointer origins, so
    // they are passed on unchanged.
    if (seekOrigin > STREAM_SEEK_END) {
        return STG_E_INVALIDFUNCTION;
    }
    UInt64 position = 0;
    const bool result = m_file.seek(offset, seekOrigin, position);
    // Also stored after a failed seek, where it is the position the file still has, or 0 if that
    // is unknown.
    if (newPosition != nullptr) {
        *newPosition = position;
    }
    return result ? S_OK : lastErrorStatus();
}

HRESULT CInFileStream::GetSize(UInt64* size) {
    UInt64 length = 0;
    if (!m_file.length(length)) {
        return lastErrorStatus();
    }
    if (size != nullptr) {
        *size = length;
    }
    return S_OK;
}

HRESULT CInFileStream::GetProps(UInt64* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, UInt32* attrib) {
    // One query supplies all the values; the caller passes null for those it does not want.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!m_file.information(info)) {
        return lastErrorStatus();
    }
    if (size != nullptr) {
        *size = combine(info.nFileSizeHigh, info.nFileSizeLow);
    }
    if (cTime != nullptr) {
        *cTime = info.ftCreationTime;
    }
    if (aTime != nullptr) {
        *aTime = info.ftLastAccessTime;
    }
    if (mTime != nullptr) {
        *mTime = info.ftLastWriteTime;
    }
    if (attrib != nullptr) {
        *attrib = info.dwFileAttributes;
    }
    return S_OK;
}

HRESULT CInFileStream::GetProps2(FileStreamProps* props) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!m_file.information(info)) {
        return lastErrorStatus();
    }
    // Checked after the query, so when the query fails its error is returned even for null props.
    if (props == nullptr) {
        return E_INVALIDARG;
    }
    props->Size = combine(info.nFileSizeHigh, info.nFileSizeLow);
    props->VolID = info.dwVolumeSerialNumber;
    // The 64-bit file index fills the low half of the wider id, and the high half stays zero.
    props->FileID_Low = combine(info.nFileIndexHigh, info.nFileIndexLow);
    props->FileID_High = 0;
    props->NumLinks = 1;
    props->Attrib = info.dwFileAttributes;
    props->CTime = info.ftCreationTime;
    props->ATime = info.ftLastAccessTime;
    props->MTime = info.ftLastWriteTime;
    return S_OK;
}
