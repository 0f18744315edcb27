#include "enginelib/formats/zip/zip_fields.h"

#include <zlib.h>

#include <limits>

#include "enginelib/core/byte_order.h"

namespace enginelib::zipfields {
namespace {

constexpr UInt16 kZip64ExtraId = 0x0001;
constexpr UInt16 kUnicodePathId = 0x7075;
constexpr Byte kUnicodePathVersion = 1;
constexpr std::size_t kUnicodePathLead = 5;  // version and CRC before the name
constexpr std::size_t kExtraHeaderSize = 4;

// Takes the next 64-bit value of the field; libarchive refuses values that
// do not fit its signed sizes, so they are damage here too.
bool take64(const Byte*& data, std::size_t& left, UInt64& value) {
    if (left < 8) {
        return false;
    }
    value = le64(data);
    data += 8;
    left -= 8;
    return value <= static_cast<UInt64>(std::numeric_limits<Int64>::max());
}

}  // namespace

bool applyZip64(const Byte* extra, std::size_t extraSize, Zip64Values& values) {
    const bool wantsSize = values.size == kSaturated32;
    const bool wantsPacked = values.packedSize == kSaturated32;
    const bool wantsOffset = values.headerOffset == kSaturated32;
    const bool wantsDisk = values.disk == kSaturated16;
    if (!wantsSize && !wantsPacked && !wantsOffset && !wantsDisk) {
        return true;
    }
    // Blocks of id, length, data; a block that overruns the area ends it.
    std::size_t at = 0;
    while (extraSize - at >= kExtraHeaderSize) {
        const UInt16 id = le16(extra + at);
        std::size_t left = le16(extra + at + 2);
        const Byte* data = extra + at + kExtraHeaderSize;
        if (left > extraSize - at - kExtraHeaderSize) {
            return false;
        }
        if (id == kZip64ExtraId) {
            if ((wantsSize && !take64(data, left, values.size)) ||
                (wantsPacked && !take64(data, left, values.packedSize)) ||
                (wantsOffset && !take64(data, left, values.headerOffset))) {
                return false;
            }
            if (wantsDisk) {
                if (left < 4) {
                    return false;
                }
                values.disk = le32(data);
            }
            return true;
        }
        at += kExtraHeaderSize + left;
    }
    return false;
}

std::optional<std::string> unicodePath(const Byte* extra, std::size_t extraSize, std::string_view headerName) {
    const auto* name = reinterpret_cast<const Bytef*>(headerName.data());
    const uLong headerCrc = crc32_z(crc32_z(0, nullptr, 0), name, headerName.size());
    // Every field is weighed and the last usable one names the member, as
    // Python's zipfile reads them: one of another version, for another
    // name or with no name at all is passed over for the fields after it.
    std::optional<std::string> found;
    std::size_t at = 0;
    while (extraSize - at >= kExtraHeaderSize) {
        const UInt16 id = le16(extra + at);
        const std::size_t size = le16(extra + at + 2);
        const Byte* data = extra + at + kExtraHeaderSize;
        if (size > extraSize - at - kExtraHeaderSize) {
            break;
        }
        if (id == kUnicodePathId && size > kUnicodePathLead && data[0] == kUnicodePathVersion &&
            le32(data + 1) == headerCrc) {
            found.emplace(reinterpret_cast<const char*>(data + kUnicodePathLead), size - kUnicodePathLead);
        }
        at += kExtraHeaderSize + size;
    }
    return found;
}

}  // namespace enginelib::zipfields
