#include "enginelib/formats/zip/zip_listing.h"

#include <algorithm>
#include <string_view>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/zip/dos_time.h"
#include "enginelib/formats/zip/zip_fields.h"
#include "enginelib/formats/zip/zip_member_decoder.h"
#include "enginelib/formats/zip/zip_names.h"
#include "enginelib/core/item.h"
#include "enginelib/formats/zip/zip_member_facts.h"

namespace enginelib {
namespace {

using zipfields::hasSignature;
using zipfields::kSaturated32;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr UInt16 kUtf8NameFlag = 1u << 11;
using zipfields::kNotPlainFlags;


// Unix file types, as zip's external attributes and libarchive hold them.
constexpr UInt32 kTypeMask = 0170000;
constexpr UInt32 kFifo = 0010000;
constexpr UInt32 kDirectory = 0040000;
constexpr UInt32 kRegular = 0100000;
constexpr UInt32 kSymbolicLink = 0120000;
// libarchive reads a link's target while listing, up to this size.
constexpr UInt64 kMaxLinkTarget = 64 * 1024;
constexpr UInt16 kStored = 0;
constexpr UInt32 kDefaultPermissions = 0664;
constexpr UInt32 kExecutableBits = 0111;

constexpr Byte kMsDosSystem = 0;
constexpr Byte kUnixSystem = 3;

// What the extra fields of one header say of the times, read as
// libarchive reads them.
struct ExtraTimes {
    std::optional<Int64> modified;
    std::optional<Int64> accessed;
    std::optional<Int64> created;
};

enum class Header { Central, Local };

// Which extra fields change how libarchive lists a member beyond the
// times: each sends the archive to libarchive.
bool changesListing(UInt16 id, std::size_t size, Header header) {
    constexpr UInt16 kExperimentalAttributes = 0x6c78;  // "xl": system and mode
    // The central one names the item through zip_names.h; libarchive reads
    // the local one.
    constexpr UInt16 kUnicodePath = 0x7075;
    return id == kExperimentalAttributes || (header == Header::Local && id == kUnicodePath && size >= 5);
}

void readExtendedTimestamp(const Byte* data, std::size_t size, ExtraTimes& times) {
    const Byte flags = data[0];
    std::size_t at = 1;
    std::optional<Int64>* const fields[] = {&times.modified, &times.accessed, &times.created};
    for (int bit = 0; bit < 3; ++bit) {
        if ((flags & (1u << bit)) == 0) {
            continue;
        }
        if (size - at < 4) {
            return;
        }
        *fields[bit] = le32(data + at);
        at += 4;
    }
}

// Walks an extra field as libarchive's process_extra does. False where
// libarchive would refuse the header or list the member otherwise; the
// zip64 field's values are checked by whoever reads them.
bool readExtra(const Byte* extra, std::size_t size, Header header, ExtraTimes& times) {
    constexpr UInt16 kZip64 = 0x0001;
    constexpr UInt16 kExtendedTimestamp = 0x5455;
    constexpr UInt16 kInfoZipUnixOld = 0x5855;
    constexpr UInt16 kWinZipAes = 0x9901;
    if (size < 4) {
        return std::all_of(extra, extra + size, [](Byte b) { return b == 0; });
    }
    int zip64Fields = 0;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const UInt16 id = le16(extra + at);
        const std::size_t fieldSize = le16(extra + at + 2);
        at += 4;
        if (fieldSize > size - at || changesListing(id, fieldSize, header)) {
            return false;
        }
        const Byte* data = extra + at;
        if (id == kZip64 && ++zip64Fields > 1) {
            return false;  // libarchive reads every one; the engine the first
        }
        if (id == kExtendedTimestamp) {
            if (fieldSize == 0) {
                return false;
            }
            readExtendedTimestamp(data, fieldSize, times);
        } else if (id == kInfoZipUnixOld && fieldSize >= 8) {
            times.accessed = le32(data);
            times.modified = le32(data + 4);
        } else if (id == kWinZipAes && fieldSize < 6) {
            return false;
        }
        at += fieldSize;
    }
    return true;
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view bytes) {
    const std::u16string decoded = decodeUtf8Name(bytes);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char16_t unit = decoded[i];
        const bool escape = unit >= 0xDC80 && unit <= 0xDCFF;
        const bool paired = i > 0 && decoded[i - 1] >= 0xD800 && decoded[i - 1] <= 0xDBFF;
        if (escape && !paired) {
            return false;
        }
    }
    return true;
}

// The Unix mode libarchive gives a member from the central directory's
// attributes, then from its name.
UInt32 modeOf(const ZipMember& member, bool nameIsFolder) {
    const Byte system = static_cast<Byte>(member.versionMadeBy >> 8);
    UInt32 mode = 0;
    if (system == kUnixSystem) {
        mode = member.externalAttributes >> 16;
    } else if (system == kMsDosSystem) {
        mode = (member.externalAttributes & 0x10) != 0 ? kDirectory | 0775 : kRegular | 0664;
        if ((member.externalAttributes & 0x01) != 0) {
            mode &= 0555;
        }
    }
    if ((mode & kTypeMask) == kFifo) {
        mode = (mode & ~kTypeMask) | kRegular;
    }
    if (mode == 0) {
        mode = kDefaultPermissions;
    }
    if ((mode & kTypeMask) != kDirectory) {
        if (nameIsFolder) {
            mode = (mode & ~kTypeMask) | kDirectory | kExecutableBits;
        } else if ((mode & kTypeMask) == 0) {
            mode |= kRegular;
        }
    }
    return mode;
}

class NativeLister {
public:
    NativeLister(IInStream& stream, UInt64 streamSize, UInt64 archiveStart)
        : m_reader(stream, streamSize), m_archiveStart(archiveStart) {}

    // The item as libarchive lists it before the engine renames it, or
    // nothing when libarchive is to list the archive.
    std::optional<Item> itemFor(const ZipMember& member) {
        if (!plainInDirectory(member)) {
            return std::nullopt;
        }
        ExtraTimes times;
        if (!readExtra(reinterpret_cast<const Byte*>(member.extra.data()), member.extra.size(), Header::Central,
                       times)) {
            return std::nullopt;
        }
        // The modification time is the local header's; the others persist
        // from the central directory unless the local header has its own.
        times.modified.reset();
        const std::optional<LocalHeader> local = readLocalHeader(member, times);
        if (!local) {
            return std::nullopt;
        }
        const bool nameIsFolder = !member.name.empty() && member.name.back() == '/';
        const UInt32 mode = modeOf(member, nameIsFolder);
        const UInt32 type = mode & kTypeMask;
        if (type != kDirectory && type != kRegular && type != kSymbolicLink) {
            return std::nullopt;  // devices, sockets and unknown types
        }
        if ((type == kDirectory) != nameIsFolder) {
            return std::nullopt;  // the direct reader would not match it
        }
        Item item;
        item.isDir = type == kDirectory;
        item.isRegularFile = type == kRegular;
        item.path = zipMemberName(member);
        if (type == kSymbolicLink) {
            if (!(item.linkTarget = readLinkTarget(member, local->dataStart))) {
                return std::nullopt;
            }
            item.size = item.linkTarget->size();
        } else if (!item.isDir) {
            item.size = member.size;
        }
        item.mTime = fileTimeFrom(times.modified ? *times.modified : m_dosTimes.toUnix(local->dosTime), 0);
        item.aTime = fileTimeFrom(times.accessed.value_or(0), 0);
        item.cTime = fileTimeFrom(times.created.value_or(0), 0);
        item.attrib = attributesFromUnixMode(mode, item.isDir);
        addMemberFacts(member, item);
        return item;
    }

private:
    // The central entry describes a member listed and decoded without
    // libarchive's help.
    bool plainInDirectory(const ZipMember& member) const {
        constexpr UInt64 kUnresolvedOffset = kSaturated32;
        return (member.flags & kNotPlainFlags) == 0 && ZipMemberDecoder::takes(member) &&
               member.headerOffset - m_archiveStart != kUnresolvedOffset && namedAlike(member);
    }

    // libarchive's name for the member (the local header's, which is the
    // central one) becomes the engine's as the libarchive path renames it
    // (zip_names.h), and the direct reader then matches the two.
    static bool namedAlike(const ZipMember& member) {
        const std::string& name = member.name;
        if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos ||
            (name.size() >= 2 && name.compare(name.size() - 2, 2, "//") == 0)) {
            return false;
        }
        // A flagged name that is not UTF-8 is one libarchive drops.
        if ((member.flags & kUtf8NameFlag) != 0 && !isValidUtf8(name)) {
            return false;
        }
        // Names that no character set tells apart are compared.
        return !member.unicodePath || !isAscii(name) || *member.unicodePath == name;
    }

    // A symbolic link's target as libarchive reads it while listing: the
    // stored bytes, unchecked. Links it would inflate (a step that may stop
    // short of the end) or convert (other than ASCII) are left to it.
    std::optional<std::string> readLinkTarget(const ZipMember& member, UInt64 dataStart) {
        if (member.method != kStored || member.packedSize > kMaxLinkTarget) {
            return std::nullopt;
        }
        std::string target(static_cast<std::size_t>(member.packedSize), '\0');
        if (m_reader.readAt(dataStart, target.data(), target.size()) != S_OK || !isAscii(target) ||
            target.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        return target;
    }

    struct LocalHeader {
        UInt32 dosTime;
        UInt64 dataStart;
    };

    // Checks the local header against the central entry as the member
    // decoder will and reads its extra field.
    std::optional<LocalHeader> readLocalHeader(const ZipMember& member, ExtraTimes& times) {
        // One read for the usual header, whose name and extra field are
        // the central entry's; a longer extra field takes a second.
        const std::size_t wanted = kLocalHeaderSize + member.name.size() + member.extra.size();
        m_header.resize(wanted);
        std::size_t got = 0;
        if (m_reader.readSome(member.headerOffset, m_header.data(), wanted, got) != S_OK ||
            got < kLocalHeaderSize) {
            return std::nullopt;
        }
        const Byte* h = m_header.data();
        const std::size_t nameSize = le16(h + 26);
        const std::size_t extraSize = le16(h + 28);
        const UInt16 flags = le16(h + 6);
        if (!hasSignature(h, 3, 4) || (flags & kNotPlainFlags) != 0 || le16(h + 8) != member.method ||
            !zipfields::localAgrees(flags, le32(h + 14), member.crc) || nameSize != member.name.size()) {
            return std::nullopt;
        }
        const std::size_t headerSize = kLocalHeaderSize + nameSize + extraSize;
        if (headerSize > got) {
            m_header.resize(headerSize);
            if (m_reader.readAt(member.headerOffset + got, m_header.data() + got, headerSize - got) != S_OK) {
                return std::nullopt;
            }
            h = m_header.data();
        }
        if (!std::equal(member.name.begin(), member.name.end(), h + kLocalHeaderSize,
                        [](char a, Byte b) { return static_cast<Byte>(a) == b; })) {
            return std::nullopt;
        }
        const Byte* extra = h + kLocalHeaderSize + nameSize;
        zipfields::Zip64Values sizes{le32(h + 22), le32(h + 18)};
        if ((sizes.size == kSaturated32 || sizes.packedSize == kSaturated32) &&
            !zipfields::applyZip64(extra, extraSize, sizes)) {
            return std::nullopt;
        }
        const UInt64 dataStart = member.headerOffset + kLocalHeaderSize + nameSize + extraSize;
        if (!zipfields::localAgrees(flags, sizes.size, member.size) ||
            !zipfields::localAgrees(flags, sizes.packedSize, member.packedSize) || dataStart > m_reader.size() ||
            member.packedSize > m_reader.size() - dataStart || !readExtra(extra, extraSize, Header::Local, times)) {
            return std::nullopt;
        }
        return LocalHeader{le32(h + 10), dataStart};
    }

    BoundedReader m_reader;
    const UInt64 m_archiveStart;
    DosTimeConverter m_dosTimes;
    std::vector<Byte> m_header;  // one local header with its name and extra field
};

}  // namespace

std::optional<ZipListing> listZipNatively(IInStream& stream, UInt64 streamSize,
                                          const std::shared_ptr<const ZipDirectory>& directory) {
    // The end record may lie further back than libarchive looks (behind a
    // comment of more than 16 KiB): libarchive cannot open such a zip, so
    // it is listed here whatever the distance.
    if (directory->members().empty()) {
        return std::nullopt;
    }
    NativeLister lister(stream, streamSize, directory->archiveStart());
    ZipListing listing;
    listing.items.reserve(directory->members().size());
    for (const ZipMember& member : directory->members()) {
        std::optional<Item> item = lister.itemFor(member);
        if (!item) {
            return std::nullopt;
        }
        listing.items.push_back(std::move(*item));
    }
    // Every file is decoded directly; folders and links never reach a
    // decoder.
    auto members = std::make_shared<ZipMemberTable>();
    members->members.reserve(listing.items.size());
    for (std::size_t i = 0; i < listing.items.size(); ++i) {
        members->members.push_back(listing.items[i].isRegularFile ? &directory->members()[i] : nullptr);
    }
    members->directory = directory;
    listing.members = std::move(members);
    return listing;
}

}  // namespace enginelib
