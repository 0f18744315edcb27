/*
 * Turns a central entry's raw method number, extra bytes and CRC into what an item shows. The
 * extra field is searched only for method 99, and the method found there replaces the outer one
 * before it is turned into text. Where no usable record is found, the method stays 99, shown as
 * "AES", and the CRC is still reported.
 */
#include "enginelib/formats/zip/zip_member_facts.h"

#include <optional>

#include "enginelib/core/byte_order.h"

namespace enginelib {
namespace {

constexpr UInt16 kAesMethod = 99;
constexpr UInt16 kAesExtraId = 0x9901;
constexpr UInt16 kAesWithoutCrc = 2;  // AE-2: the CRC field is not used

// The AES extra field: its vendor version and the method inside.
struct AesField {
    UInt16 version;
    UInt16 method;
};

// Walks records of a 2-byte id, a 2-byte size and that many data bytes. A size larger than what is
// left ends the search, so `offset` never passes the end and the unsigned subtractions cannot
// wrap.
std::optional<AesField> aesField(const std::string& extra) {
    const auto* bytes = reinterpret_cast<const Byte*>(extra.data());
    std::size_t offset = 0;
    while (extra.size() - offset >= 4) {
        const UInt16 id = le16(bytes + offset);
        const UInt16 size = le16(bytes + offset + 2);
        if (size > extra.size() - offset - 4) {
            return std::nullopt;
        }
        // Seven data bytes are needed because the method lies in data bytes 5 and 6: offset + 9 is
        // the 4 header bytes plus 5.
        if (id == kAesExtraId && size >= 7) {
            return AesField{le16(bytes + offset + 4), le16(bytes + offset + 9)};
        }
        offset += 4 + size;
    }
    return std::nullopt;
}

}  // namespace

std::string zipMethodName(UInt16 method) {
    switch (method) {
        case 0: return "Store";
        case 1: return "Shrink";
        case 2:
        case 3:
        case 4:
        case 5: return "Reduce";
        case 6: return "Implode";
        case 8: return "Deflate";
        case 9: return "Deflate64";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 20:
        case 93: return "Zstd";
        case 95: return "XZ";
        case 96: return "Jpeg";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case kAesMethod: return "AES";
        default: return std::to_string(method);
    }
}

void addMemberFacts(const ZipMember& member, Item& item) {
    item.packSize = member.packedSize;
    UInt16 method = member.method;
    bool crcStated = true;
    if (method == kAesMethod) {
        if (const std::optional<AesField> aes = aesField(member.extra)) {
            method = aes->method;
            crcStated = aes->version != kAesWithoutCrc;
        }
    }
    item.method = zipMethodName(method);
    if (crcStated && !item.isDir) {
        item.crc = member.crc;
    }
}

}  // namespace enginelib
