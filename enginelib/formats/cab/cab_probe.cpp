/*
 * Scans a stream chunk by chunk for an embedded cabinet header and stops at the first one that
 * passes. Each signature hit goes to plausible(), which weighs the header's fields against each
 * other and against the bytes left in the stream. Nothing behind the header is examined, so a true
 * result says only that those fields agree.
 */
#include "enginelib/formats/cab/cab_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::cab {
namespace {

constexpr std::array<Byte, 4> kSignature{'M', 'S', 'C', 'F'};
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFolderRecordSize = 8;
constexpr std::size_t kSmallestFileRecord = 17;  // 16 bytes and a name's terminator
constexpr Byte kVersionMajor = 1;
constexpr UInt16 kKnownFlags = 0x0007;  // previous, next, reserve
constexpr std::size_t kChunkSize = 64 * 1024;

// `header` (kHeaderSize bytes) starts a cabinet that fits the stream from
// `position` on.
bool plausible(const Byte* header, UInt64 position, UInt64 streamSize) {
    const UInt64 cabinetSize = le32(header + 8);
    const UInt64 filesOffset = le32(header + 16);
    const UInt64 folders = le16(header + 26);
    const UInt64 files = le16(header + 28);
    const UInt16 flags = le16(header + 30);
    // The order of the tests matters: filesOffset < cabinetSize must hold before the unsigned
    // subtraction at the end. With one folder and one file the table can start at 36 + 8 = 44 at
    // the earliest, so the smallest cabinet size accepted is 44 + 17 = 61.
    return header[25] == kVersionMajor && (flags & ~kKnownFlags) == 0 && folders > 0 && files > 0 &&
           cabinetSize <= streamSize - position && filesOffset >= kHeaderSize + folders * kFolderRecordSize &&
           filesOffset < cabinetSize && files * kSmallestFileRecord <= cabinetSize - filesOffset;
}

}  // namespace

bool hasCabinetInside(BoundedReader& reader) {
    const UInt64 size = reader.size();
    if (size < kHeaderSize) {
        return false;
    }
    // Chunks overlap by a header's length, so a header across two chunks
    // is seen whole in the second.
    std::vector<Byte> chunk(kChunkSize);
    for (UInt64 start = 0; start + kHeaderSize <= size; start += kChunkSize - kHeaderSize) {
        const std::size_t length = static_cast<std::size_t>(std::min<UInt64>(kChunkSize, size - start));
        if (reader.readAt(start, chunk.data(), length) != S_OK) {
            return false;
        }
        const Byte* const end = chunk.data() + length;
        for (const Byte* at = chunk.data(); end - at >= static_cast<std::ptrdiff_t>(kHeaderSize); ++at) {
            at = std::search(at, end, kSignature.begin(), kSignature.end());
            // In a full chunk this means the hit lies past offset 65500, where the next chunk
            // begins, so it is met again there.
            if (end - at < static_cast<std::ptrdiff_t>(kHeaderSize)) {
                break;
            }
            if (plausible(at, start + static_cast<UInt64>(at - chunk.data()), size)) {
                return true;
            }
        }
        if (start + length == size) {
            break;
        }
    }
    return false;
}

}  // namespace enginelib::cab
