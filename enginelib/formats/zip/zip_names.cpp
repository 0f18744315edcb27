#include "enginelib/formats/zip/zip_names.h"

#include <algorithm>
#include <string_view>

#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_member_facts.h"

namespace enginelib {
namespace {

constexpr UInt16 kUtf8NameFlag = 1u << 11;
constexpr UInt16 kMsDosSystem = 0;

bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::u16string zipMemberName(const ZipMember& member) {
    std::u16string name = member.unicodePath               ? decodeUtf8Name(*member.unicodePath)
                          : (member.flags & kUtf8NameFlag) ? decodeUtf8Name(member.name)
                                                           : decodeCp437Name(member.name);
    // Archivers on MS-DOS and Windows sometimes separate folders with
    // backslashes; libarchive reads those as slashes, and so do we.
    if ((member.versionMadeBy >> 8) == kMsDosSystem && name.find(u'/') == std::u16string::npos) {
        std::replace(name.begin(), name.end(), u'\\', u'/');
    }
    return withoutTrailingSlashes(std::move(name));
}

namespace {

// The listed item is this member: the same size where the item has one,
// and the same name where no character set can make the two differ.
bool sameMember(const ZipMember& member, const std::u16string& name, const Item& item) {
    if (item.size && *item.size != member.size) {
        return false;
    }
    const bool plainNames = isAscii(name) && isAscii(member.name);
    return !plainNames || item.path == name;
}

}  // namespace

bool nameZipItems(const ZipDirectory& directory, std::vector<Item>& items) {
    if (directory.members().size() != items.size()) {
        return false;
    }
    std::vector<std::u16string> names;
    names.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        names.push_back(zipMemberName(directory.members()[i]));
        if (!sameMember(directory.members()[i], names.back(), items[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].path = std::move(names[i]);
        addMemberFacts(directory.members()[i], items[i]);
    }
    return true;
}

void nameZipItems(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) {
    // Names stay libarchive's where the directory cannot be read.
    if (ZipDirectory directory; ZipDirectory::read(stream, streamSize, directory) == S_OK) {
        nameZipItems(directory, items);
    }
}

}  // namespace enginelib
