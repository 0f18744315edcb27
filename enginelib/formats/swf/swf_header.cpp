/*
 * Reads the fixed SWF header and rebuilds its uncompressed form. The stated length is
 * little-endian both ways, so 0x00012345 is stored as 45 23 01 00.
 */
#include "enginelib/formats/swf/swf_header.h"

#include "enginelib/core/byte_order.h"

namespace enginelib::swf {

std::array<Byte, SwfHeader::kSize> SwfHeader::uncompressed() const {
    return {'F',
            'W',
            'S',
            version,
            static_cast<Byte>(fileLength),
            static_cast<Byte>(fileLength >> 8),
            static_cast<Byte>(fileLength >> 16),
            static_cast<Byte>(fileLength >> 24)};
}

// `header` may be partly or wholly filled in when the result is S_FALSE, so use it only after
// S_OK.
HRESULT readSwfHeader(BoundedReader& reader, SwfHeader& header) {
    Byte bytes[SwfHeader::kSize];
    if (const HRESULT read = reader.readAt(0, bytes, sizeof bytes); read != S_OK) {
        return read;
    }
    if (bytes[1] != 'W' || bytes[2] != 'S') {
        return S_FALSE;
    }
    switch (bytes[0]) {
        case 'F':
            header.compression = Compression::kNone;
            break;
        case 'C':
            header.compression = Compression::kZlib;
            break;
        case 'Z':
            header.compression = Compression::kLzma;
            break;
        default:
            return S_FALSE;
    }
    header.version = bytes[3];
    header.fileLength = le32(bytes + 4);
    // Callers subtract the header size from this length and count on it not wrapping.
    return header.fileLength >= SwfHeader::kSize ? S_OK : S_FALSE;
}

}  // namespace enginelib::swf
