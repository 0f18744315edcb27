#include "enginelib/formats/iso/iso_record_failure.h"

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/iso/iso_records.h"

namespace enginelib::iso {
namespace {

// File types as Rock Ridge "PX" entries and libarchive store them.
constexpr UInt32 kTypeMask = 0170000;
constexpr UInt32 kRegularType = 0100000;
constexpr UInt32 kDirectoryType = 0040000;

// Where libarchive places the record's data: its extent in bytes, with
// its own signed, wrapping arithmetic; an empty item gets "nowhere".
UInt64 dataOffset(const unsigned char* record, UInt32 blockSize) {
    const auto location = static_cast<Int32>(le32(record + kExtentOffset));
    if (le32(record + kDataLengthOffset) == 0 && location >= 0) {
        return ~UInt64{0};
    }
    return static_cast<UInt64>(location) * blockSize;
}

// libarchive's checks on a "CE" entry before it queues the continuation.
bool continuationRefused(const unsigned char* data, UInt32 mode, UInt64 fileOffset, const RecordContext& context) {
    const UInt64 offset = static_cast<UInt64>(static_cast<Int32>(le32(data))) * context.blockSize;
    const UInt64 areaOffset = le32(data + 8);
    const UInt64 areaSize = le32(data + 16);
    return ((mode & kTypeMask) == kRegularType && offset >= fileOffset) || offset < context.readPosition ||
           areaOffset + areaSize > context.blockSize || offset + areaOffset + areaSize > context.volumeBytes;
}

}  // namespace

bool failsHoldingSymlink(const unsigned char* record, const unsigned char* area, const unsigned char* areaEnd,
                         const RecordContext& context) {
    UInt32 mode = (record[kFlagsOffset] & kDirectoryFlag) != 0 ? kDirectoryType : kRegularType;
    const UInt64 fileOffset = dataOffset(record, context.blockSize);
    bool holdsSymlink = false;
    bool relocation = false;
    bool continuationFailed = false;
    const bool endedBySt = forEachEntry(area, areaEnd, [&](unsigned char a, unsigned char b, unsigned char version,
                                                           const unsigned char* data, std::size_t length) {
        // libarchive stops at the first continuation it refuses.
        if (continuationFailed || version != 1) {
            return;
        }
        if (a == 'S' && b == 'L') {
            // A flag byte of 0 or 1 and one component: the target is built.
            holdsSymlink = holdsSymlink || (length >= 3 && data[0] <= 1);
        } else if (a == 'P' && b == 'X' && length >= 8) {
            mode = le32(data);
        } else if (a == 'C' && b == 'E' && length == kContinuationData) {
            continuationFailed = continuationRefused(data, mode, fileOffset, context);
        } else if ((a == 'R' && b == 'E') || (a == 'C' && b == 'L' && length == kChildLinkData)) {
            relocation = true;
        }
    });
    if (continuationFailed) {
        return holdsSymlink;
    }
    // A relocated directory ("RE") or its placeholder ("CL") is never a
    // symbolic link; libarchive refuses most such records, and real images
    // have none, so every one is taken as refused. After an "ST" entry
    // libarchive no longer checks them.
    return holdsSymlink && relocation && !endedBySt;
}

}  // namespace enginelib::iso
