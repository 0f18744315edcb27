/*
 * Turns the raw bytes of a multi-sector record into checked attributes. applyFixups must run
 * first, as it restores the record in place; parseFileRecord then walks the attributes and hands
 * each to parseAttribute, which copies the name and the value or mapping pairs out of the buffer.
 * A false answer can leave the output partly filled, so the caller must drop it.
 */
#include "enginelib/formats/ntfs/ntfs_record.h"

#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::ntfs {
namespace {

constexpr std::size_t kStride = 512;
constexpr std::size_t kFileHeaderSize = 48;
constexpr std::size_t kResidentHeaderSize = 24;
constexpr std::size_t kNonResidentHeaderSize = 64;
constexpr UInt32 kEndMarker = 0xFFFFFFFF;
// Every byte offset inside an attribute stays below 2^62.
constexpr UInt64 kMaxAttributeBytes = UInt64{1} << 62;

// Needs at least 16 readable bytes at `p`, which parseFileRecord ensures; the header fields read
// before the first length check lie within them.
bool parseAttribute(const Byte* p, std::size_t length, UInt32 clusterSize, Attribute& attribute) {
    attribute.type = le32(p);
    attribute.resident = p[8] == 0;
    const std::size_t nameUnits = p[9];
    const std::size_t nameOffset = le16(p + 10);
    attribute.flags = le16(p + 12);
    if (nameUnits > 0) {
        // Dividing the room by two compares whole UTF-16 units: with length 96 and nameOffset 90,
        // three units fit and a fourth is refused.
        if (nameOffset > length || (length - nameOffset) / 2 < nameUnits) {
            return false;
        }
        for (std::size_t unit = 0; unit < nameUnits; ++unit) {
            attribute.name += static_cast<char16_t>(le16(p + nameOffset + unit * 2));
        }
    }
    if (attribute.resident) {
        if (length < kResidentHeaderSize) {
            return false;
        }
        const UInt32 valueLength = le32(p + 16);
        const std::size_t valueOffset = le16(p + 20);
        if (valueOffset > length || length - valueOffset < valueLength) {
            return false;
        }
        attribute.value.assign(p + valueOffset, p + valueOffset + valueLength);
        attribute.dataSize = attribute.initializedSize = attribute.allocatedSize = valueLength;
        return true;
    }
    if (length < kNonResidentHeaderSize) {
        return false;
    }
    attribute.lowestVcn = le64(p + 16);
    attribute.highestVcn = le64(p + 24);
    const std::size_t pairsOffset = le16(p + 32);
    attribute.compressionUnit = le16(p + 34);
    attribute.allocatedSize = le64(p + 40);
    attribute.dataSize = le64(p + 48);
    attribute.initializedSize = le64(p + 56);
    // Keeps a VCN times the cluster size below 2^62; with 4096-byte clusters the limit is 2^50.
    const UInt64 maxClusters = kMaxAttributeBytes / clusterSize;
    // An empty extent states its highest VCN as one below its lowest.
    const bool empty = attribute.highestVcn + 1 == attribute.lowestVcn;
    if (pairsOffset > length || attribute.lowestVcn >= maxClusters || attribute.highestVcn >= maxClusters ||
        (attribute.highestVcn < attribute.lowestVcn && !empty) || attribute.dataSize >= kMaxAttributeBytes ||
        attribute.initializedSize >= kMaxAttributeBytes) {
        return false;
    }
    // The pairs carry no length of their own, so padding up to the attribute's end is copied too;
    // decodeRuns stops at the zero byte that ends them.
    attribute.value.assign(p + pairsOffset, p + length);
    return true;
}

}  // namespace

bool applyFixups(std::vector<Byte>& record, const char* magic) {
    if (record.size() < kStride || std::memcmp(record.data(), magic, 4) != 0) {
        return false;
    }
    const std::size_t arrayOffset = le16(record.data() + 4);
    const std::size_t count = le16(record.data() + 6);
    // `count` includes the number itself: a 1024-byte record needs 3, as (3 - 1) * 512 = 1024. The
    // array must start after the fields just read and end within the first stride.
    if (count == 0 || (count - 1) * kStride != record.size() || arrayOffset + count * 2 > kStride ||
        arrayOffset < 8) {
        return false;
    }
    const Byte* const array = record.data() + arrayOffset;
    for (std::size_t stride = 1; stride < count; ++stride) {
        // Stride 1 ends at bytes 510 and 511, and its saved bytes are array entry 1, since entry 0
        // is the number. A mismatch in a later stride leaves the earlier ones already restored.
        Byte* const tail = record.data() + stride * kStride - 2;
        if (tail[0] != array[0] || tail[1] != array[1]) {
            return false;
        }
        tail[0] = array[stride * 2];
        tail[1] = array[stride * 2 + 1];
    }
    return true;
}

bool parseFileRecord(const std::vector<Byte>& record, UInt32 clusterSize, FileRecord& parsed) {
    if (record.size() < kFileHeaderSize) {
        return false;
    }
    const Byte* const p = record.data();
    parsed.sequence = le16(p + 16);
    std::size_t offset = le16(p + 20);
    parsed.flags = le16(p + 22);
    const std::size_t used = le32(p + 24);
    parsed.baseRecord = le64(p + 32);
    // Keeps `used - offset` from wrapping in the loop, and the loop inside the record.
    if (used > record.size() || offset < kFileHeaderSize || offset > used) {
        return false;
    }
    while (used - offset >= 4) {
        // The marker may be the last four bytes in use, so it is tested before a 16-byte header is
        // required.
        if (le32(p + offset) == kEndMarker) {
            return true;
        }
        if (used - offset < 16) {
            return false;
        }
        const std::size_t length = le32(p + offset + 4);
        // The minimum also makes the loop advance: a length of 0 would parse the same attribute
        // forever.
        if (length < 16 || length % 8 != 0 || length > used - offset) {
            return false;
        }
        Attribute attribute;
        if (!parseAttribute(p + offset, length, clusterSize, attribute)) {
            return false;
        }
        parsed.attributes.push_back(std::move(attribute));
        offset += length;
    }
    return false;  // no end marker
}

}  // namespace enginelib::ntfs
