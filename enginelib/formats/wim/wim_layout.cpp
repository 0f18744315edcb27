/*
 * Decodes the fixed little-endian structures at the start of a WIM file into plain structs and
 * turns the header's flag bits into one Compression value. readHeader() fills the caller's Header
 * only after the magic and the size field have passed.
 */
#include "enginelib/formats/wim/wim_layout.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::wim {
namespace {

constexpr Byte kMagic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
constexpr UInt32 kFlagCompressed = 0x00000002;
constexpr UInt32 kFlagXpress = 0x00020000;
constexpr UInt32 kFlagLzx = 0x00040000;
constexpr UInt32 kFlagLzms = 0x00080000;
// Some writers flag XPRESS by this bit instead.
constexpr UInt32 kFlagXpressAlternate = 0x00200000;

// The general compressed bit must be set before a method bit counts. Where several method bits are
// set, LZX wins over XPRESS and XPRESS over LZMS; with none of them the result is Unknown, which
// the blob reader refuses as unsupported.
Compression compressionOf(UInt32 flags) {
    if ((flags & kFlagCompressed) == 0) {
        return Compression::None;
    }
    if (flags & kFlagLzx) {
        return Compression::Lzx;
    }
    if (flags & (kFlagXpress | kFlagXpressAlternate)) {
        return Compression::Xpress;
    }
    if (flags & kFlagLzms) {
        return Compression::Lzms;
    }
    return Compression::Unknown;
}

}  // namespace

ResourceHeader decodeResourceHeader(const Byte* bytes) {
    ResourceHeader resource;
    // Size and flags share one 8-byte field: seven bytes of size, then the flags in the eighth.
    resource.storedSize = littleEndian(bytes, 7);
    resource.flags = bytes[7];
    resource.offset = le64(bytes + 8);
    resource.originalSize = le64(bytes + 16);
    return resource;
}

HRESULT readHeader(BoundedReader& file, Header& header) {
    std::array<Byte, kHeaderSize> bytes{};
    if (const HRESULT read = file.readAt(0, bytes.data(), bytes.size()); read != S_OK) {
        return read;
    }
    // Bytes 8 to 11 give the header's own size; a larger one is accepted, as the fields read below
    // lie within the first 208 bytes.
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || le32(bytes.data() + 8) < kHeaderSize) {
        return S_FALSE;
    }
    header.flags = le32(bytes.data() + 16);
    header.chunkSize = le32(bytes.data() + 20);
    header.partNumber = le16(bytes.data() + 40);
    header.totalParts = le16(bytes.data() + 42);
    header.imageCount = le32(bytes.data() + 44);
    header.resourceTable = decodeResourceHeader(bytes.data() + 48);
    header.compression = compressionOf(header.flags);
    return S_OK;
}

bool isZeroHash(const Hash& hash) {
    return std::all_of(hash.begin(), hash.end(), [](Byte b) { return b == 0; });
}

const char* compressionName(Compression compression) {
    switch (compression) {
        case Compression::None: return "Copy";
        case Compression::Xpress: return "XPRESS";
        case Compression::Lzx: return "LZX";
        case Compression::Lzms: return "LZMS";
        case Compression::Unknown: break;
    }
    return "Unknown";
}

}  // namespace enginelib::wim
