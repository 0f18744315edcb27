/*
 * Turns a position inside a fork into a place on the image by walking the extents in order and
 * counting the bytes they cover. forkRuns lists the places without reading, so that a caller can
 * copy them; readFork reads a stretch into memory, and readWholeFork uses it from position 0.
 * Extents that fall short of the logical size give false or S_FALSE.
 */
#include "enginelib/formats/hfs/hfs_fork.h"

#include <algorithm>

namespace enginelib::hfs {

bool forkRuns(const Geometry& geometry, UInt64 imageSize, const Fork& fork, std::vector<ByteRun>& runs) {
    runs.clear();
    UInt64 left = fork.logicalSize;
    for (const Extent& extent : fork.extents) {
        if (left == 0) {
            break;
        }
        if (extent.blockCount == 0) {
            break;
        }
        const UInt64 offset = geometry.offset + extent.startBlock * geometry.blockSize;
        // The last run is cut to the logical size: 5000 bytes in two extents of one 4096-byte
        // block give lengths 4096 and 904.
        const UInt64 length = std::min(left, extent.blockCount * geometry.blockSize);
        // Testing the offset first keeps the subtraction from wrapping.
        if (offset > imageSize || imageSize - offset < length) {
            return false;
        }
        runs.push_back(ByteRun{offset, length});
        left -= length;
    }
    return left == 0;
}

HRESULT readFork(BoundedReader& image, const Geometry& geometry, const Fork& fork, UInt64 position, Byte* out,
                 std::size_t length) {
    if (position > fork.logicalSize || fork.logicalSize - position < length) {
        return S_FALSE;
    }
    UInt64 extentStart = 0;
    for (const Extent& extent : fork.extents) {
        const UInt64 extentBytes = extent.blockCount * geometry.blockSize;
        if (length == 0) {
            break;
        }
        if (position < extentStart + extentBytes) {
            // After a read `position` sits at the extent's end, so the next extent is entered at
            // 0.
            const UInt64 into = position - extentStart;
            const std::size_t count = static_cast<std::size_t>(std::min<UInt64>(length, extentBytes - into));
            const UInt64 offset = geometry.offset + extent.startBlock * geometry.blockSize + into;
            if (const HRESULT read = image.readAt(offset, out, count); read != S_OK) {
                return read;
            }
            out += count;
            length -= count;
            position += count;
        }
        extentStart += extentBytes;
    }
    return length == 0 ? S_OK : S_FALSE;
}

HRESULT readWholeFork(BoundedReader& image, const Geometry& geometry, const Fork& fork, UInt64 maxBytes,
                      std::vector<Byte>& bytes) {
    // Checked before the resize, so a damaged size cannot ask for more memory than the image has
    // bytes.
    if (fork.logicalSize > maxBytes || fork.logicalSize > image.size()) {
        return S_FALSE;
    }
    bytes.resize(static_cast<std::size_t>(fork.logicalSize));
    return readFork(image, geometry, fork, 0, bytes.data(), bytes.size());
}

}  // namespace enginelib::hfs
