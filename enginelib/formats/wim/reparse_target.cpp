/*
 * Turns the reparse data of a symbolic link or junction into a path with forward slashes, checking
 * both name fields against the bytes after the fixed part before either name is decoded.
 */
#include "enginelib/formats/wim/reparse_target.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"
#include "platform/utf.h"

namespace enginelib::wim {

bool isLinkTag(UInt32 tag) { return tag == kReparseTagSymlink || tag == kReparseTagMountPoint; }

std::optional<std::string> linkTarget(UInt32 tag, const std::vector<Byte>& data) {
    // A symbolic link has a flags word before its names; a junction not.
    const std::size_t namesAt = tag == kReparseTagSymlink ? 12 : 8;
    // Past this check the four 16-bit fields in bytes 0 to 7 can be read, since namesAt is at
    // least 8.
    if (!isLinkTag(tag) || data.size() < namesAt) {
        return std::nullopt;
    }
    const std::size_t names = data.size() - namesAt;
    const auto nameAt = [&](std::size_t field) -> std::optional<std::u16string> {
        const std::size_t offset = le16(data.data() + field);
        const std::size_t length = le16(data.data() + field + 2);
        // With 20 bytes of names, offset 12 and length 8 just fit, while length 10 does not.
        if (offset > names || length > names - offset) {
            return std::nullopt;
        }
        return decodeUtf16LeName(data.data() + namesAt + offset, length);
    };
    const std::optional<std::u16string> substitute = nameAt(0);
    const std::optional<std::u16string> printed = nameAt(4);
    if (!substitute || !printed) {
        return std::nullopt;
    }
    std::u16string target = *printed;
    if (target.empty()) {
        target = *substitute;
        if (target.rfind(u"\\??\\", 0) == 0) {
            target.erase(0, 4);
        }
    }
    if (target.empty()) {
        return std::nullopt;
    }
    std::replace(target.begin(), target.end(), u'\\', u'/');
    return platform::toUtf8(target);
}

}  // namespace enginelib::wim
