/*
 * Finds and decodes the entry that describes one file. readFileEntry loads the block at an
 * address, checks its tag and follows indirect entries until it meets a file entry in plain or
 * extended form, which parseEntry then takes apart. The descriptor bytes are kept raw for the
 * extent walk or, when embedded, as the file's data. unixModeOf later builds a Unix mode from the
 * decoded fields.
 */
#include "enginelib/formats/udf/udf_file_entry.h"

#include <sys/stat.h>

#include "enginelib/formats/udf/udf_volume.h"

namespace enginelib::udf {
namespace {

// Indirect entries followed from one ICB before it counts as a loop.
constexpr int kMaxIndirections = 16;
constexpr std::size_t kIcbTagAt = 16;
// The fixed part of each form; the extended attributes start right behind it, followed by the
// descriptors.
constexpr std::size_t kFileEntryHeader = 176;
constexpr std::size_t kExtendedEntryHeader = 216;

bool parseEntry(const Byte* block, std::size_t size, UInt16 tagId, FileEntry& entry) {
    const bool extended = tagId == kExtendedFileEntryTag;
    const std::size_t header = extended ? kExtendedEntryHeader : kFileEntryHeader;
    if (size < header) {
        return false;
    }
    const Byte* icbTag = block + kIcbTagAt;
    entry.fileType = icbTag[11];
    entry.icbFlags = le16(icbTag + 18);
    entry.allocation = static_cast<Allocation>(entry.icbFlags & 7);
    // Values 0 to 3 are accepted. By now some fields of `entry` are already set, so it must not be
    // used after a false return.
    if ((entry.icbFlags & 7) > 3) {
        return false;
    }
    entry.permissions = le32(block + 44);
    entry.size = le64(block + 56);
    // The extended form has 8 more bytes in front of its times.
    const std::size_t timesAt = extended ? 80 : 72;
    entry.accessed = timestampAt(block + timesAt);
    entry.modified = timestampAt(block + timesAt + kTimestampSize);
    if (extended) {
        // The plain form sets no creation time, so `created` keeps what the caller passed in.
        entry.created = timestampAt(block + timesAt + 2 * kTimestampSize);
    }
    // Both forms end their header with the two lengths: at 168 and 172 of 176 bytes, or at 208 and
    // 212 of 216.
    const UInt64 extendedAttributes = le32(block + header - 8);
    const UInt64 descriptors = le32(block + header - 4);
    // The sum is taken in 64 bits, so two large 32-bit lengths cannot wrap and pass; the header
    // check above keeps the right side from wrapping.
    if (extendedAttributes + descriptors > size - header) {
        return false;
    }
    const Byte* first = block + header + extendedAttributes;
    entry.descriptors.assign(first, first + descriptors);
    return true;
}

}  // namespace

HRESULT readFileEntry(BoundedReader& image, const Volume& volume, BlockAddress address, FileEntry& entry) {
    std::vector<Byte> block(volume.blockSize());
    // The first block counts as hop 0, so up to 17 blocks are read.
    for (int hop = 0; hop <= kMaxIndirections; ++hop) {
        const std::optional<UInt64> offset = volume.offsetOf(address);
        if (!offset) {
            return S_FALSE;
        }
        if (const HRESULT read = image.readAt(*offset, block.data(), block.size()); read != S_OK) {
            return read;
        }
        const std::optional<Tag> tag = checkedTag(block.data(), block.size());
        // The tag must name the very block it was read from, or the block is stale or misplaced.
        if (!tag || tag->location != address.block) {
            return S_FALSE;
        }
        if (tag->id == kIndirectEntryTag) {
            const LongAd next = longAdAt(block.data() + 36);
            // An indirect entry with an empty extent leads nowhere.
            if (extentBytes(next.length) == 0) {
                return S_FALSE;
            }
            address = next.start;
            continue;
        }
        if (tag->id != kFileEntryTag && tag->id != kExtendedFileEntryTag) {
            return S_FALSE;
        }
        return parseEntry(block.data(), block.size(), tag->id, entry) ? S_OK : S_FALSE;
    }
    return S_FALSE;
}

UInt32 unixModeOf(const FileEntry& entry) {
    // Each class keeps execute, write and read in its low three bits, as
    // Unix does; owner, group and others stand 10, 5 and 0 bits up.
    const UInt32 p = entry.permissions;
    // Each mask keeps three bits and drops the rights Unix has no place for: 0x1CA5 gives 7, 5 and
    // 5, so 0755.
    UInt32 mode = ((p >> 10) & 7) << 6 | ((p >> 5) & 7) << 3 | (p & 7);
    mode |= (entry.icbFlags & 0x40) != 0 ? S_ISUID : 0;
    mode |= (entry.icbFlags & 0x80) != 0 ? S_ISGID : 0;
    mode |= (entry.icbFlags & 0x100) != 0 ? S_ISVTX : 0;
    switch (entry.fileType) {
        case kFolderType: return mode | S_IFDIR;
        case kSymbolicLinkType: return mode | S_IFLNK;
        case kBlockDeviceType: return mode | S_IFBLK;
        case kCharacterDeviceType: return mode | S_IFCHR;
        case kFifoType: return mode | S_IFIFO;
        case kSocketType: return mode | S_IFSOCK;
        // Any other type counts as a regular file.
        default: return mode | S_IFREG;
    }
}

}  // namespace enginelib::udf
