/*
 * Serves reads of a virtual disk by asking the format's extentAt, piece by piece, where the bytes
 * at an offset are, then copying, zero-filling or inflating them. The last inflated cluster stays
 * in a member buffer along with its file offset, so a run of small reads within one cluster
 * inflates it once. zerosAt walks the same extents without touching their data.
 */
#include "enginelib/formats/vdisk/extent_disk.h"

#include <algorithm>
#include <cstring>

namespace enginelib::vdisk {

ExtentDisk::ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize)
    : VirtualDisk(diskSize), m_file(&file), m_fileSize(fileSize) {}

// Creating the inflater here is what allows Compressed extents; decodeCluster refuses them when it
// is absent.
ExtentDisk::ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize, int windowBits)
    : VirtualDisk(diskSize), m_file(&file), m_fileSize(fileSize), m_inflater(std::in_place, windowBits) {}

DiskExtent ExtentDisk::storedAt(UInt64 fileOffset, UInt64 length) const {
    // Compares against the room left after the offset, as adding offset and length could overflow.
    const bool inFile = fileOffset <= m_fileSize && length <= m_fileSize - fileOffset;
    return {inFile ? DiskExtent::Kind::Data : DiskExtent::Kind::Missing, fileOffset, length};
}

HRESULT ExtentDisk::readAt(UInt64 offset, Byte* out, std::size_t count) {
    // BoundedReader says where every read starts: the file's position is
    // shared with whoever else reads it.
    BoundedReader reader = fileReader();
    while (count > 0) {
        DiskExtent extent{};
        if (const HRESULT status = extentAt(offset, extent); status != S_OK) {
            return status;
        }
        // An extent may outrun the request or end before it. With 4096-byte extents, 5000 bytes
        // from offset 1000 take 3096 from the first and 1904 from the second. Each length must be
        // at least 1, or the loop would not advance.
        const auto chunk = static_cast<std::size_t>(std::min<UInt64>(extent.length, count));
        switch (extent.kind) {
            case DiskExtent::Kind::Missing:
                return kCorruptImage;
            case DiskExtent::Kind::Zeros:
                std::memset(out, 0, chunk);
                break;
            case DiskExtent::Kind::Data:
                if (const HRESULT status = reader.readAt(extent.fileOffset, out, chunk); status != S_OK) {
                    // The tables promised these bytes, so a short file means a damaged image;
                    // S_FALSE must not reach the caller as if it were a mild result.
                    return status == S_FALSE ? kCorruptImage : status;
                }
                break;
            case DiskExtent::Kind::Compressed:
                if (const HRESULT status = readCompressed(reader, extent, offset, out, chunk); status != S_OK) {
                    return status;
                }
                break;
        }
        out += chunk;
        offset += chunk;
        count -= chunk;
    }
    return S_OK;
}

HRESULT ExtentDisk::readCompressed(BoundedReader& reader, const DiskExtent& extent, UInt64 offset, Byte* out,
                                   std::size_t count) {
    if (const HRESULT status = decodeCluster(reader, extent); status != S_OK) {
        return status;
    }
    // A stream may stop short of its cluster's end (at the disk's end); a
    // table that names it again for a cluster further in asks for bytes it
    // never gave.
    const UInt64 within = offset - extent.cluster.start;
    // The first test keeps the subtraction in the second from wrapping.
    if (within > m_decodedSize || count > m_decodedSize - within) {
        return kCorruptImage;
    }
    std::memcpy(out, m_decoded.data() + within, count);
    return S_OK;
}

HRESULT ExtentDisk::decodeCluster(BoundedReader& reader, const DiskExtent& extent) {
    // The stream's file offset is the cache key, so table entries naming the same stream share one
    // decoding.
    if (m_decodedFrom == extent.fileOffset) {
        return S_OK;
    }
    if (!m_inflater) {
        // A disk made without a compression makes no Compressed extents.
        return E_NOTIMPL;
    }
    // Forgotten before the buffers are overwritten, so that a failure below cannot leave a key
    // that vouches for half-decoded data. It is set again only after the size check passes.
    m_decodedFrom.reset();
    const CompressedCluster& cluster = extent.cluster;
    m_compressed.resize(static_cast<std::size_t>(cluster.storedSize));
    if (const HRESULT status = reader.readAt(extent.fileOffset, m_compressed.data(), m_compressed.size());
        status != S_OK) {
        return status == S_FALSE ? kCorruptImage : status;
    }
    m_decoded.resize(static_cast<std::size_t>(cluster.size));
    if (!m_inflater->inflateUpTo(m_compressed.data(), m_compressed.size(), m_decoded.data(), m_decoded.size(),
                                 m_decodedSize) ||
        m_decodedSize < cluster.leastSize) {
        return kCorruptImage;
    }
    m_decodedFrom = extent.fileOffset;
    return S_OK;
}

HRESULT ExtentDisk::zerosAt(UInt64 offset, UInt64& count) {
    count = 0;
    while (offset < size()) {
        DiskExtent extent{};
        if (const HRESULT status = extentAt(offset, extent); status != S_OK) {
            // Zeros already counted are still valid, so the failure is reported only when the run
            // has not begun.
            return count > 0 ? S_OK : status;
        }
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
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 4608 & 4607 is
    // 4096.
    return blockSize >= kSmallest && blockSize <= kLargest && (blockSize & (blockSize - 1)) == 0;
}

}  // namespace enginelib::vdisk
