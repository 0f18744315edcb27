/*
 * Sorts reparse points by tag and extracts link targets as UTF-8. readReparsePoint checks the
 * header, passes links to linkTarget, and reports two fixed tags and the cloud family as
 * unsupported; other tags keep the default kind. Interix links take a separate path:
 * mayBeInterixLink screens by attributes and size without the data, and interixLinkTarget then
 * checks the data itself.
 */
#include "enginelib/formats/ntfs/ntfs_reparse.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"
#include "platform/utf.h"

namespace enginelib::ntfs {
namespace {

constexpr UInt32 kTagMountPoint = 0xA0000003;
constexpr UInt32 kTagSymlink = 0xA000000C;
constexpr UInt32 kTagDedup = 0x80000013;
constexpr UInt32 kTagWof = 0x80000017;
constexpr UInt32 kTagCloudMask = 0x9000001A;  // the cloud files' tags, 0x9000X01A
constexpr std::size_t kHeaderSize = 8;

// The mask clears bits 12 to 15, so 0x9000601A becomes 0x9000001A and matches.
bool isCloudTag(UInt32 tag) { return (tag & 0xFFFF0FFF) == kTagCloudMask; }

// The target of a link whose path buffer starts at `buffer` of `data`.
std::optional<std::string> linkTarget(const Byte* data, std::size_t size, std::size_t buffer) {
    // `buffer` is 8 or 12, so this one check also covers the four 16-bit fields read next.
    if (size < buffer) {
        return std::nullopt;
    }
    const std::size_t substituteOffset = le16(data), substituteLength = le16(data + 2);
    const std::size_t printOffset = le16(data + 4), printLength = le16(data + 6);
    const std::size_t room = size - buffer;
    // Offsets count from the start of the path buffer. Each is checked before it is subtracted, so
    // the difference cannot wrap: with room 40 and offset 30, a length of 12 is refused.
    if (substituteOffset > room || substituteLength > room - substituteOffset || printOffset > room ||
        printLength > room - printOffset) {
        return std::nullopt;
    }
    // The print name is what the user gave; the substitute name is the NT
    // path ("\??\C:\...") the system resolves.
    std::u16string name = printLength > 0 ? decodeUtf16LeName(data + buffer + printOffset, printLength)
                                          : decodeUtf16LeName(data + buffer + substituteOffset, substituteLength);
    if (printLength == 0 && name.rfind(u"\\??\\", 0) == 0) {
        name.erase(0, 4);
    }
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return platform::toUtf8(name);
}

constexpr char kInterixLink[] = "IntxLNK\1";
constexpr std::size_t kInterixMagicSize = 8;
constexpr UInt32 kAttributeSystem = 0x4;

}  // namespace

// Eight bytes would be the signature with no target, so the size must be 9 to 8200.
bool mayBeInterixLink(UInt32 attributes, UInt64 dataSize) {
    return (attributes & kAttributeSystem) != 0 && dataSize > kInterixMagicSize && dataSize <= kMaxInterixLink;
}

std::optional<std::string> interixLinkTarget(const std::vector<Byte>& data) {
    // The size test comes first, so the comparison cannot read past the end of `data`.
    if (data.size() <= kInterixMagicSize || !std::equal(kInterixLink, kInterixLink + kInterixMagicSize, data.begin())) {
        return std::nullopt;
    }
    // Backslashes stay as they are here, unlike in linkTarget.
    return platform::toUtf8(decodeUtf16LeName(data.data() + kInterixMagicSize, data.size() - kInterixMagicSize));
}

std::optional<Reparse> readReparsePoint(const std::vector<Byte>& value) {
    if (value.size() < kHeaderSize) {
        return std::nullopt;
    }
    const UInt32 tag = le32(value.data());
    const std::size_t length = le16(value.data() + 4);
    // The stated length, not the value's size, bounds what linkTarget may read; bytes after it are
    // ignored.
    if (length > value.size() - kHeaderSize) {
        return std::nullopt;
    }
    const Byte* const data = value.data() + kHeaderSize;
    Reparse reparse;
    if (tag == kTagSymlink || tag == kTagMountPoint) {
        // A symbolic link has a flags word before its path buffer.
        std::optional<std::string> target = linkTarget(data, length, tag == kTagSymlink ? 12 : 8);
        if (!target) {
            return std::nullopt;
        }
        reparse.kind = ReparseKind::kLink;
        reparse.target = std::move(*target);
    } else if (tag == kTagWof || tag == kTagDedup || isCloudTag(tag)) {
        reparse.kind = ReparseKind::kUnsupported;
    }
    return reparse;
}

}  // namespace enginelib::ntfs
