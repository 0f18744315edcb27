#include "enginelib/formats/zip/zip_direct_reader.h"

#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_member_decoder.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

bool isAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool nameIsFolder(const std::string& name) { return !name.empty() && name.back() == '/'; }

std::string withoutFolderSlash(std::string name) {
    if (nameIsFolder(name)) {
        name.pop_back();
    }
    return name;
}

// The directory entry and the listed item are the same member. Names are
// compared where no character set conversion can stand between them; the
// listing gives folders without their closing slash, and may give them no
// size.
bool sameMember(const ZipMember& member, const Item& item) {
    const bool sameSize = item.size ? *item.size == member.size : item.isDir;
    if (!sameSize || item.isDir != nameIsFolder(member.name)) {
        return false;
    }
    return !isAscii(member.name) ||
           (item.path && withoutFolderSlash(platform::toUtf8(*item.path)) == withoutFolderSlash(member.name));
}

// The same member, named alike, though libarchive lists another size: it
// took the sizes from the local header where the two headers disagree.
// Such a member is left to libarchive; the others are still read directly.
bool sameMemberOtherSize(const ZipMember& member, const Item& item) {
    return isAscii(member.name) && item.isDir == nameIsFolder(member.name) && item.path &&
           withoutFolderSlash(platform::toUtf8(*item.path)) == withoutFolderSlash(member.name);
}

// Members the decoder takes whose data libarchive hands over as it is
// stored: plain files, for it refuses the data of devices, sockets and
// unknown types.
bool plainMember(const ZipMember& member, const Item& item) {
    return ZipMemberDecoder::takes(member) && item.isRegularFile && !item.encrypted && !item.linkTarget &&
           !item.dataFrom;
}

class ZipDirectReader final : public DirectReader {
public:
    ZipDirectReader(UInt64 streamSize, std::shared_ptr<const ZipMemberTable> members)
        : m_streamSize(streamSize), m_members(std::move(members)) {}

    std::optional<ItemOutcome> decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) override {
        const ZipMember* member = index < m_members->members.size() ? m_members->members[index] : nullptr;
        if (member == nullptr) {
            return std::nullopt;
        }
        return m_decoder.decode(stream, m_streamSize, *member, out);
    }

    std::unique_ptr<DirectReader> independentCopy() const override {
        return std::make_unique<ZipDirectReader>(m_streamSize, m_members);
    }

private:
    const UInt64 m_streamSize;
    const std::shared_ptr<const ZipMemberTable> m_members;
    ZipMemberDecoder m_decoder;
};

}  // namespace

std::shared_ptr<const ZipMemberTable> matchZipMembers(std::shared_ptr<const ZipDirectory> directory,
                                                      const std::vector<Item>& items) {
    if (!directory || directory->members().size() != items.size()) {
        return nullptr;
    }
    auto table = std::make_shared<ZipMemberTable>();
    table->members.resize(items.size(), nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ZipMember& member = directory->members()[i];
        if (sameMember(member, items[i])) {
            if (plainMember(member, items[i])) {
                table->members[i] = &member;
            }
        } else if (!sameMemberOtherSize(member, items[i])) {
            return nullptr;
        }
    }
    table->directory = std::move(directory);
    return table;
}

std::unique_ptr<DirectReader> makeZipDirectReader(UInt64 streamSize, std::shared_ptr<const ZipMemberTable> members) {
    if (!members) {
        return nullptr;
    }
    return std::make_unique<ZipDirectReader>(streamSize, std::move(members));
}

std::unique_ptr<DirectReader> makeZipDirectReader(IInStream& stream, UInt64 streamSize,
                                                  const std::vector<Item>& items) {
    // Without a directory every item goes the general way.
    ZipDirectory directory;
    if (ZipDirectory::read(stream, streamSize, directory) != S_OK) {
        return nullptr;
    }
    return makeZipDirectReader(streamSize,
                               matchZipMembers(std::make_shared<const ZipDirectory>(std::move(directory)), items));
}

}  // namespace enginelib
