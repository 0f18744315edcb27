/*
 * Turns raw name bytes into UTF-16 text, and a link's component records into one UTF-8 path. The
 * path builder runs named components through the same name decoder and gives up on the whole link
 * when one record is damaged.
 */
#include "enginelib/formats/udf/udf_names.h"

#include "enginelib/core/name_decoding.h"

namespace enginelib::udf {
namespace {

constexpr std::size_t kComponentHeader = 4;

}  // namespace

std::optional<std::u16string> decodeCompressedUnicode(const Byte* bytes, std::size_t size) {
    if (size == 0) {
        return std::u16string();
    }
    std::u16string name;
    // 254 and 255 mark the same encodings as 8 and 16 for names that were
    // checked to need them.
    switch (bytes[0]) {
        case 8:
        case 254:
            // Each byte is one character, so this form reaches U+00FF at most.
            for (std::size_t i = 1; i < size; ++i) {
                name.push_back(bytes[i]);
            }
            return name;
        case 16:
        case 255:
            // Pairs are big-endian: 0x04 0x10 becomes U+0410. An odd last byte is dropped.
            for (std::size_t i = 1; i + 1 < size; i += 2) {
                name.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
            }
            return name;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> linkTargetFromComponents(const Byte* bytes, std::size_t size) {
    std::string target;
    std::size_t at = 0;
    while (at < size) {
        // The header must fit before its length byte is read, and then the identifier must fit in
        // what follows it.
        if (size - at < kComponentHeader || size - at - kComponentHeader < bytes[at + 1]) {
            return std::nullopt;
        }
        const Byte type = bytes[at];
        const std::size_t length = bytes[at + 1];
        const Byte* identifier = bytes + at + kComponentHeader;
        at += kComponentHeader + length;
        std::string component;
        switch (type) {
            case 1:  // the root of the file system the link is read on
            case 2:  // the root of this volume
                // A root discards whatever was gathered before it, and the continue skips the
                // separator step.
                target = "/";
                continue;
            case 3: component = ".."; break;
            case 4: component = "."; break;
            case 5: {
                const std::optional<std::u16string> name = decodeCompressedUnicode(identifier, length);
                if (!name || name->empty()) {
                    return std::nullopt;
                }
                component = encodeUtf8Name(*name);
                break;
            }
            default: return std::nullopt;
        }
        // After a root the slash is already there: root, "a", "b" gives "/a/b".
        if (!target.empty() && target.back() != '/') {
            target.push_back('/');
        }
        target += component;
    }
    return target;
}

}  // namespace enginelib::udf
