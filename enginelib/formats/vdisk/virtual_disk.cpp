#include "enginelib/formats/vdisk/virtual_disk.h"

#include <algorithm>
#include <cstring>

namespace enginelib::vdisk {

VirtualDisk::VirtualDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize)
    : m_file(&file), m_fileSize(fileSize), m_size(diskSize) {}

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
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

DiskExtent VirtualDisk::storedAt(UInt64 fileOffset, UInt64 length) const {
    const bool inFile = fileOffset <= m_fileSize && length <= m_fileSize - fileOffset;
    return {inFile ? DiskExtent::Kind::Data : DiskExtent::Kind::Missing, fileOffset, length};
}

HRESULT VirtualDisk::Read(void* data, UInt32 size, UInt32* processedSize) {
    auto* out = static_cast<Byte*>(data);
    UInt32 done = 0;
    HRESULT status = S_OK;
    while (done < size && m_position < m_size && status == S_OK) {
        const DiskExtent extent = extentAt(m_position);
        const auto count = static_cast<UInt32>(std::min<UInt64>({extent.length, size - done, m_size - m_position}));
        UInt32 got = 0;
        if (extent.kind == DiskExtent::Kind::Zeros) {
            std::memset(out + done, 0, count);
            got = count;
        } else if (extent.kind == DiskExtent::Kind::Data) {
            status = readStored(extent.fileOffset, out + done, count, got);
        }
        if (got == 0) {
            break;
        }
        done += got;
        m_position += got;
    }
    if (processedSize != nullptr) {
        *processedSize = done;
    }
    return status;
}

HRESULT VirtualDisk::readStored(UInt64 fileOffset, Byte* out, UInt32 count, UInt32& got) {
    // The file's position is shared with whoever else reads it, so every
    // read says where it starts.
    if (const HRESULT sought = m_file->Seek(static_cast<Int64>(fileOffset), STREAM_SEEK_SET, nullptr); sought != S_OK) {
        return sought;
    }
    const HRESULT status = m_file->Read(out, count, &got);
    return got <= count ? status : E_FAIL;
}

HRESULT VirtualDisk::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
    Int64 base = 0;
    switch (seekOrigin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<Int64>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<Int64>(m_size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    if (offset < 0 && base < -offset) {
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    }
    m_position = static_cast<UInt64>(base + offset);
    if (newPosition != nullptr) {
        *newPosition = m_position;
    }
    return S_OK;
}

bool isPlausibleBlockSize(UInt64 blockSize) {
    constexpr UInt64 kSmallest = 512;
    constexpr UInt64 kLargest = UInt64{256} << 20;
    return blockSize >= kSmallest && blockSize <= kLargest && (blockSize & (blockSize - 1)) == 0;
}

}  // namespace enginelib::vdisk
