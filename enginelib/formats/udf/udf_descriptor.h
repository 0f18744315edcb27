// The building blocks every UDF structure shares: the descriptor tag that
// opens each one (checked before anything in it is trusted), addresses
// inside a partition, allocation descriptors and timestamps.
#pragma once

#include <cstddef>
#include <optional>

#include "enginelib/core/byte_order.h"
#include "platform/win_types.h"

namespace enginelib::udf {

enum TagId : UInt16 {
    kAnchorTag = 2,
    kVolumePointerTag = 3,
    kPartitionTag = 5,
    kLogicalVolumeTag = 6,
    kTerminatingTag = 8,
    kFileSetTag = 256,
    kFileIdentifierTag = 257,
    kAllocationExtentTag = 258,
    kIndirectEntryTag = 259,
    kFileEntryTag = 261,
    kExtendedFileEntryTag = 266,
};

constexpr std::size_t kTagSize = 16;

struct Tag {
    UInt16 id = 0;
    UInt32 location = 0;
};

// The tag at the start of `bytes` when its checksum holds and the CRC it
// states over the bytes after it matches (those bytes must all be in
// `size`); nothing otherwise.
std::optional<Tag> checkedTag(const Byte* bytes, std::size_t size);

// A block of one partition, as the volume's partition maps number them.
struct BlockAddress {
    UInt32 block = 0;
    UInt16 partition = 0;

    UInt64 key() const { return UInt64{partition} << 32 | block; }
};

// A long allocation descriptor: an extent anywhere on the volume.
struct LongAd {
    UInt32 length = 0;  // the extent's bytes, with its kind in the top two bits
    BlockAddress start;
};

inline LongAd longAdAt(const Byte* p) { return LongAd{le32(p), BlockAddress{le32(p + 4), le16(p + 8)}}; }

constexpr std::size_t kShortAdSize = 8;
constexpr std::size_t kLongAdSize = 16;
constexpr std::size_t kExtendedAdSize = 20;

// What an extent's top two bits say of it.
enum class ExtentKind { Recorded, Unrecorded, Continuation };

inline ExtentKind extentKind(UInt32 length) {
    switch (length >> 30) {
        case 0: return ExtentKind::Recorded;
        case 3: return ExtentKind::Continuation;
        default: return ExtentKind::Unrecorded;  // allocated or not, nothing is written there
    }
}

inline UInt32 extentBytes(UInt32 length) { return length & 0x3FFFFFFF; }

constexpr std::size_t kTimestampSize = 12;

// A timestamp as Unix seconds and nanoseconds, in UTC where it states its
// zone; nothing for one that is not a valid date.
struct UnixTime {
    Int64 seconds = 0;
    long nanoseconds = 0;
};
std::optional<UnixTime> timestampAt(const Byte* p);

}  // namespace enginelib::udf
