/*
 * Loads an inode by number and decodes it into the Inode that the directory and file data code
 * work from. readInode locates the record through the group's inode table, then finds how far the
 * extra fields reach, since the checksum, the times and the search for inline data all depend on
 * that end. Inline data is held in two parts, the block field and an attribute's value, which
 * inlineData joins on request.
 */
#include "enginelib/formats/ext/ext_inode.h"

#include <cstring>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/ext/ext_checksum.h"

namespace enginelib::ext {
namespace {

constexpr std::size_t kBaseInodeSize = 128;
constexpr UInt32 kAttributeMagic = 0xEA020000;
constexpr std::size_t kAttributeEntryHeader = 16;
constexpr Byte kSystemNameIndex = 7;
constexpr UInt32 kFlagHugeFile = 0x40000;

// A time whose extra field (when the inode is large enough to hold it)
// carries two more bits of seconds and the nanoseconds.
InodeTime timeAt(const Byte* raw, std::size_t size, std::size_t secondsOffset, std::size_t extraOffset) {
    InodeTime time;
    // Seconds are signed, so times before 1970 work. The two extra bits add multiples of 2^32:
    // stored seconds of -2^31 with extra bits of 1 give 2^31, just past the 32-bit range. An extra
    // field of 5 means 2^32 more seconds and 1 nanosecond.
    time.seconds = static_cast<Int32>(le32(raw + secondsOffset));
    if (extraOffset + 4 <= size) {
        const UInt32 extra = le32(raw + extraOffset);
        time.seconds += static_cast<Int64>(extra & 3u) << 32;
        time.nanoseconds = static_cast<long>(extra >> 2);
    }
    return time;
}

// The in-inode extended attributes follow the extra fields; "system.data"
// holds what inline data has beyond i_block (none: empty). Absent when the
// attribute is there but its value is not where it says.
std::optional<std::string> systemData(const Byte* raw, std::size_t inodeSize, std::size_t extraEnd) {
    if (extraEnd + 4 > inodeSize || le32(raw + extraEnd) != kAttributeMagic) {
        return std::string();
    }
    // Value offsets count from here, the first entry, and not from the entry that states them.
    const std::size_t first = extraEnd + 4;
    std::size_t entry = first;
    // Four zero bytes end the list.
    while (entry + kAttributeEntryHeader <= inodeSize && le32(raw + entry) != 0) {
        const Byte nameLength = raw[entry];
        const Byte nameIndex = raw[entry + 1];
        const UInt16 valueOffset = le16(raw + entry + 2);
        const UInt32 valueInode = le32(raw + entry + 4);
        const UInt32 valueSize = le32(raw + entry + 8);
        const std::size_t nameEnd = entry + kAttributeEntryHeader + nameLength;
        if (nameEnd > inodeSize) {
            break;
        }
        if (nameIndex == kSystemNameIndex && nameLength == 4 &&
            std::memcmp(raw + entry + kAttributeEntryHeader, "data", 4) == 0) {
            // A value kept in another inode is refused too. The 64-bit sum keeps a huge valueSize
            // from wrapping past the test.
            if (valueInode != 0 || first + valueOffset + static_cast<UInt64>(valueSize) > inodeSize) {
                return std::nullopt;
            }
            return std::string(reinterpret_cast<const char*>(raw + first + valueOffset), valueSize);
        }
        // Entries start on 4-byte boundaries: one at 200 with a 5-byte name ends at 221, so the
        // next is at 224.
        entry = (nameEnd + 3) & ~static_cast<std::size_t>(3);
    }
    return std::string();
}

// The inode's CRC-32C, with both halves of its own checksum taken as zero,
// against those halves (the high one only where the extra fields hold it).
bool checksumMatches(UInt32 seed, std::vector<Byte> raw, std::size_t extraEnd) {
    constexpr std::size_t kLowOffset = 0x7C;
    constexpr std::size_t kHighOffset = 0x82;
    const bool hasHigh = kHighOffset + 2 <= extraEnd;
    const UInt32 stored = le16(raw.data() + kLowOffset) | (hasHigh ? le16(raw.data() + kHighOffset) << 16 : 0u);
    // `raw` is this function's own copy, so clearing the fields leaves the caller's bytes intact.
    raw[kLowOffset] = raw[kLowOffset + 1] = 0;
    if (hasHigh) {
        raw[kHighOffset] = raw[kHighOffset + 1] = 0;
    }
    const UInt32 computed = crc32c(seed, raw.data(), raw.size());
    // Without the high half only 16 bits are stored, so only the low 16 computed bits are
    // compared.
    return (hasHigh ? computed : computed & 0xFFFFu) == stored;
}

}  // namespace

// S_FALSE covers a number out of range, a group with no usable table and a failed checksum;
// `inode` may already be overwritten in the last case.
HRESULT readInode(const Volume& volume, BoundedReader& reader, UInt32 number, Inode& inode) {
    if (number == 0 || number > volume.inodesCount) {
        return S_FALSE;
    }
    // Inode numbers start at 1: with 8192 inodes per group, number 8193 is index 0 of group 1.
    const UInt32 group = (number - 1) / volume.inodesPerGroup;
    const UInt32 index = (number - 1) % volume.inodesPerGroup;
    if (group >= volume.inodeTables.size() || volume.inodeTables[group] == 0) {
        return S_FALSE;
    }
    const UInt64 table = volume.inodeTables[group];
    if (table >= volume.imageBlocks) {
        return S_FALSE;
    }
    std::vector<Byte> raw(volume.inodeSize);
    if (const HRESULT status =
            reader.readAt(volume.byteOffset(table) + static_cast<UInt64>(index) * volume.inodeSize, raw.data(),
                          raw.size());
        status != S_OK) {
        return status;
    }
    const Byte* p = raw.data();
    inode = Inode{};
    inode.number = number;
    inode.mode = le16(p + 0x00);
    inode.size = le32(p + 0x04) | static_cast<UInt64>(le32(p + 0x6C)) << 32;
    inode.flags = le32(p + 0x20);
    inode.sectors = le32(p + 0x1C) | static_cast<UInt64>(le16(p + 0x74)) << 32;
    if (inode.has(kFlagHugeFile)) {
        // Such a file counts blocks instead of 512-byte sectors, so with 4096-byte blocks the
        // count is multiplied by 8.
        inode.sectors *= volume.blockSize / 512;
    }
    inode.attributeBlock = le32(p + 0x68) | static_cast<UInt64>(le16(p + 0x76)) << 32;
    std::memcpy(inode.blockField.data(), p + 0x28, kInlineBlockBytes);

    // The extra fields exist only in inodes larger than the original 128
    // bytes, as far as i_extra_isize says.
    std::size_t extraEnd = kBaseInodeSize;
    if (raw.size() > kBaseInodeSize) {
        const std::size_t extraSize = le16(p + 0x80);
        // An extra size of 32 puts the end at 160. One that overruns the record is ignored,
        // leaving the end at 128 as if there were no extra fields.
        if (kBaseInodeSize + extraSize <= raw.size()) {
            extraEnd = kBaseInodeSize + extraSize;
        }
    }
    if (volume.checksumSeed) {
        inode.checksumSeed = inodeChecksumSeed(*volume.checksumSeed, number, le32(p + 0x64));
        if (!checksumMatches(*inode.checksumSeed, raw, extraEnd)) {
            return S_FALSE;
        }
    }
    inode.accessed = timeAt(p, extraEnd, 0x08, 0x8C);
    inode.modified = timeAt(p, extraEnd, 0x10, 0x88);
    // The creation time lies wholly in the extra fields, so it keeps its default unless they reach
    // offset 152.
    if (0x94 + 4 <= extraEnd) {
        inode.created = timeAt(p, extraEnd, 0x90, 0x94);
    }
    if (inode.has(kFlagInlineData)) {
        std::optional<std::string> tail = systemData(p, raw.size(), extraEnd);
        // Damaged inline data does not fail the inode: its other fields stay usable, and the
        // readers of the data test this flag.
        inode.inlineDamaged = !tail;
        inode.inlineTail = tail ? std::move(*tail) : std::string();
    }
    return S_OK;
}

// The result may be shorter than inode.size when the tail is missing or short. File data pads the
// difference with zeros, while readInlineDirectory treats it as damage.
std::string inlineData(const Inode& inode) {
    std::string data(reinterpret_cast<const char*>(inode.blockField.data()), inode.blockField.size());
    data += inode.inlineTail;
    if (inode.size < data.size()) {
        data.resize(static_cast<std::size_t>(inode.size));
    }
    return data;
}

}  // namespace enginelib::ext
