#include "enginelib/formats/gzip/gzip_header.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/stream_prefix.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib {
namespace {

// A gzip name longer than this is not a name but damage.
constexpr std::size_t kMaxGzipHeader = 64 * 1024;

// UTF-8 by the strict rule every name is decoded with: no overlong form and
// no encoded surrogate, which would only decode to escaped bytes.
bool isStrictUtf8(const std::string& text) {
    const std::u16string decoded = decodeUtf8Name(text);
    return std::none_of(decoded.begin(), decoded.end(), [](char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; });
}

// gzip names are ISO 8859-1 by the format; many writers store UTF-8.
std::string nameAsUtf8(const std::string& raw) {
    if (isStrictUtf8(raw)) {
        return raw;
    }
    std::string text;
    for (const char c : raw) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

}  // namespace

std::optional<GzipHeader> readGzipHeader(IInStream& stream) {
    const std::vector<unsigned char> bytes = readPrefix(stream, kMaxGzipHeader);
    constexpr unsigned char kReservedFlags = 0xE0;
    constexpr unsigned char kExtraFlag = 0x04;
    constexpr unsigned char kNameFlag = 0x08;
    if (!startsWith(bytes, {0x1F, 0x8B, 0x08}) || bytes.size() < 10 || (bytes[3] & kReservedFlags) != 0) {
        return std::nullopt;
    }
    GzipHeader header;
    if (const UInt32 modified = le32(&bytes[4]); modified != 0) {
        header.modified = modified;
    }
    std::size_t offset = 10;
    if ((bytes[3] & kExtraFlag) != 0) {
        if (offset + 2 > bytes.size()) {
            return header;
        }
        offset += 2 + std::size_t{le16(&bytes[offset])};
    }
    if ((bytes[3] & kNameFlag) != 0 && offset < bytes.size()) {
        const auto* start = bytes.data() + offset;
        const auto* end = static_cast<const unsigned char*>(std::memchr(start, 0, bytes.size() - offset));
        if (end != nullptr) {
            header.name = nameAsUtf8(std::string(reinterpret_cast<const char*>(start), end - start));
        }
    }
    return header;
}

}  // namespace enginelib
