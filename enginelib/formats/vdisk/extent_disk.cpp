#include "enginelib/formats/vdisk/extent_disk.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::vdisk {

ExtentDisk::ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize)
    : VirtualDisk(diskSize), m_file(&file), m_fileSize(fileSize) {}

DiskExtent ExtentDisk::storedAt(UInt64 fileOffset, UInt64 length) const {
    const bool inFile = fileOffset <= m_fileSize && length <= m_fileSize - fileOffset;
    return {inFile ? DiskExtent::Kind::Data : DiskExtent::Kind::Missing, fileOffset, length};
}

HRESULT ExtentDisk::readAt(UInt64 offset, Byte* out, std::size_t count) {
    // BoundedReader says where every read starts: the file's position is
    // shared with whoever else reads it.
    BoundedReader reader(*m_file.get(), m_fileSize);
    while (count > 0) {
        const DiskExtent extent = extentAt(offset);
        const auto chunk = static_cast<std::size_t>(std::min<UInt64>(extent.length, count));
        switch (extent.kind) {
            case DiskExtent::Kind::Missing:
                return kCorruptImage;
            case DiskExtent::Kind::Zeros:
                std::memset(out, 0, chunk);
                break;
            case DiskExtent::Kind::Data:
                if (const HRESULT status = reader.readAt(extent.fileOffset, out, chunk); status != S_OK) {
                    return status == S_FALSE ? kCorruptImage : status;
                }
                break;
        }
        out += chunk;
        offset += chunk;
        count -= chunk;
    }
    return S_OK;
}

HRESULT ExtentDisk::zerosAt(UInt64 offset, UInt64& count) {
    count = 0;
    while (offset < size()) {
        const DiskExtent extent = extentAt(offset);
        if (extent.kind != DiskExtent::Kind::Zeros) {
            break;
        }
        count += extent.length;
        offset += extent.length;
    }
    return S_OK;
}

bool isPlausibleBlockSize(UInt64 blockSize) {
    constexpr UInt64 kSmallest = 512;
    constexpr UInt64 kLargest = UInt64{256} << 20;
    return blockSize >= kSmallest && blockSize <= kLargest && (blockSize & (blockSize - 1)) == 0;
}

}  // namespace enginelib::vdisk
