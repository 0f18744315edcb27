#include "enginelib/formats/tar/tar_listing.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "enginelib/core/hard_links.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/tar/pax_records.h"
#include "enginelib/formats/tar/tar_header.h"

namespace enginelib::tar {
namespace {

// Headers that come before an entry's own (long names, pax records) are
// read whole; larger ones are refused by the readers in use.
constexpr Int64 kMaxSpecialBody = 1048576;
// One entry's chain of headers, its own included, is at most this long.
constexpr std::size_t kMaxHeadersPerEntry = 32;

// The file type bits of a Unix mode.
constexpr UInt32 kTypeMask = 0170000;
constexpr UInt32 kFifo = 0010000;
constexpr UInt32 kCharDevice = 0020000;
constexpr UInt32 kDirectory = 0040000;
constexpr UInt32 kBlockDevice = 0060000;
constexpr UInt32 kRegular = 0100000;
constexpr UInt32 kSymlink = 0120000;

UInt64 paddedLength(UInt64 length) { return (length + kBlockSize - 1) & ~UInt64{kBlockSize - 1}; }

std::string untilNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// The header layout the archive was last seen to use. It decides whether
// a hard link's stated size is data that follows (pax) or to be ignored,
// and it persists from entry to entry.
enum class Flavor { Unknown, V7, Ustar, Gnu, Pax };

// A header that changes the entry after it: 'L', 'K' or 'x' with its body.
struct Extension {
    Byte type;
    std::string body;
    std::optional<PaxRecords> pax;
};

// One entry as the headers describe it, before it becomes an item.
struct Entry {
    std::string path;  // as stored: the hard-link lookup uses it
    std::optional<std::string> hardLink;
    std::optional<std::string> symLink;
    UInt32 mode = 0;
    Int64 size = 0;        // what the listing states
    Int64 dataLength = 0;  // what follows the header
    PaxTime mTime;
    std::optional<PaxTime> aTime;
    std::optional<PaxTime> cTime;
    std::optional<PaxTime> creationTime;

    void setType(UInt32 type) { mode = (mode & ~kTypeMask) | type; }
    UInt32 type() const { return mode & kTypeMask; }
    // A link name from an extension replaces the symbolic link's target if
    // the entry is one, else the hard link's; other entries keep none.
    void replaceLink(std::string target) {
        if (symLink) {
            symLink = std::move(target);
        } else if (hardLink) {
            hardLink = std::move(target);
        }
    }
};

std::optional<FILETIME> fileTime(const std::optional<PaxTime>& time) {
    return time ? fileTimeFrom(time->seconds, time->nanoseconds) : std::nullopt;
}

Item itemFrom(const Entry& entry) {
    Item item;
    item.isDir = entry.type() == kDirectory;
    item.isRegularFile = entry.type() == kRegular;
    item.path = decodeUtf8Name(withoutTrailingSlashes(entry.path));
    if (entry.type() == kSymlink) {
        item.linkTarget = entry.symLink.value_or(std::string());
        item.size = item.linkTarget->size();
    } else if (!item.isDir && entry.size >= 0) {
        item.size = static_cast<UInt64>(entry.size);
    }
    item.cTime = entry.cTime ? fileTime(entry.cTime) : fileTime(entry.creationTime);
    item.aTime = fileTime(entry.aTime);
    item.mTime = fileTime(entry.mTime);
    // A hard link is a name of a regular file, whatever type its mode field
    // (often none) says.
    const bool untypedLink = entry.hardLink && entry.type() == 0;
    item.attrib = attributesFromUnixMode(untypedLink ? entry.mode | kRegular : entry.mode, item.isDir);
    return item;
}

void applyPax(const PaxRecords& pax, Entry& entry) {
    if (pax.mTime) {
        entry.mTime = *pax.mTime;
    }
    if (pax.aTime) {
        entry.aTime = pax.aTime;
    }
    if (pax.cTime) {
        entry.cTime = pax.cTime;
    }
    if (pax.creationTime) {
        entry.creationTime = pax.creationTime;
    }
    if (pax.size) {
        entry.size = entry.dataLength = *pax.size;
    }
    if (pax.linkPath) {
        entry.replaceLink(*pax.linkPath);
    }
    if (pax.path) {
        entry.path = *pax.path;
    }
}

class HeaderWalk {
public:
    explicit HeaderWalk(BoundedReader& reader) : m_reader(reader) {}

    std::optional<TarListing> run();
    HRESULT streamFailure() const { return m_streamFailure; }

private:
    // Reads the block at `offset`; false when it is not all there.
    bool readBlock(UInt64 offset, Block& block);
    // Reads the entry whose first header is `block` at m_position, and
    // moves past its data. False when it is not taken here.
    bool readEntry(Block& block, Entry& entry, MemberData& data);
    // The body of the special header `block`, which lies at m_position.
    std::optional<std::string> readBody(const Block& block);
    // The entry's own header; false when it is not taken here.
    bool readOwnHeader(const Block& block, Entry& entry);

    BoundedReader& m_reader;
    UInt64 m_position = 0;
    Flavor m_flavor = Flavor::Unknown;
    HRESULT m_streamFailure = S_OK;
};

bool HeaderWalk::readBlock(UInt64 offset, Block& block) {
    const HRESULT status = m_reader.readAt(offset, block.data(), block.size());
    if (status != S_OK && status != S_FALSE) {
        m_streamFailure = status;
    }
    return status == S_OK;
}

std::optional<TarListing> HeaderWalk::run() {
    TarListing listing;
    // Every name listed so far, as a hard link's target is looked up.
    LinkTargetIndex linkTargets;
    Block block;
    // The archive ends at its first null block, or where the stream ends
    // between members (some writers leave the null blocks out).
    while (m_position != m_reader.size()) {
        if (!readBlock(m_position, block)) {
            return std::nullopt;
        }
        if (isNullBlock(block)) {
            break;
        }
        if (listing.items.empty() && !looksLikeFirstHeader(block)) {
            return std::nullopt;
        }
        Entry entry;
        MemberData data;
        if (!readEntry(block, entry, data)) {
            return std::nullopt;
        }
        Item item = itemFrom(entry);
        const auto index = static_cast<UInt32>(listing.items.size());
        if (entry.hardLink && item.size.value_or(0) == 0) {
            resolveHardLink(*entry.hardLink, linkTargets.byName(), listing.items, item);
        }
        linkTargets.add(std::move(entry.path), index);
        listing.items.push_back(std::move(item));
        listing.data.push_back(data);
    }
    if (listing.items.empty()) {
        return std::nullopt;  // whether that is an empty archive is libarchive's to say
    }
    return listing;
}

std::optional<std::string> HeaderWalk::readBody(const Block& block) {
    const Int64 size = numberField(block, fields::kSize);
    const UInt64 start = m_position + kBlockSize;
    if (size < 0 || size > kMaxSpecialBody || paddedLength(size) > m_reader.size() - start) {
        return std::nullopt;
    }
    std::string body(static_cast<std::size_t>(size), '\0');
    const HRESULT status = m_reader.readAt(start, body.data(), body.size());
    if (status != S_OK) {
        m_streamFailure = status == S_FALSE ? S_OK : status;
        return std::nullopt;
    }
    m_position = start + paddedLength(size);
    return body;
}

bool HeaderWalk::readEntry(Block& block, Entry& entry, MemberData& data) {
    // Extensions act on the entry from the last one read to the first.
    std::vector<Extension> extensions;
    bool seen[256] = {};
    for (std::size_t headers = 1;; ++headers) {
        if (headers > kMaxHeadersPerEntry || !checksumMatches(block)) {
            return false;
        }
        const Byte type = block[fields::kTypeFlag];
        if (type != 'x' && type != 'g' && type != 'L' && type != 'K') {
            break;
        }
        if (type == 'x' || type == 'g') {
            m_flavor = Flavor::Pax;
        }
        // A second extension of one kind would reuse the first one's buffer
        // in the readers in use, with effects nobody relies on.
        if (type != 'g' && seen[type]) {
            return false;
        }
        seen[type] = true;
        std::optional<std::string> body = readBody(block);
        if (!body) {
            return false;
        }
        if (type == 'x') {
            std::optional<PaxRecords> pax = parsePaxRecords(*body);
            if (!pax) {
                return false;
            }
            extensions.push_back({type, {}, std::move(pax)});
        } else if (type != 'g') {  // a global header's records change nothing listed
            extensions.push_back({type, std::move(*body), std::nullopt});
        }
        if (m_position == m_reader.size() || !readBlock(m_position, block) || isNullBlock(block)) {
            return false;
        }
    }
    if (!readOwnHeader(block, entry)) {
        return false;
    }
    for (auto extension = extensions.rbegin(); extension != extensions.rend(); ++extension) {
        if (extension->type == 'x') {
            applyPax(*extension->pax, entry);
        } else if (extension->type == 'L') {
            entry.path = untilNul(extension->body);
        } else {
            entry.replaceLink(untilNul(extension->body));
        }
    }
    // Old writers mark folders only by a trailing '/' on a file's name.
    if (entry.type() == kRegular && !entry.path.empty() && entry.path.back() == '/') {
        entry.setType(kDirectory);
        entry.dataLength = 0;
    }
    data.offset = m_position + kBlockSize;
    data.length = static_cast<UInt64>(entry.dataLength);
    if (paddedLength(data.length) > m_reader.size() - data.offset) {
        return false;  // cut short: libarchive says where it stops
    }
    m_position = data.offset + paddedLength(data.length);
    return true;
}

bool HeaderWalk::readOwnHeader(const Block& block, Entry& entry) {
    const Layout layout = layoutOf(block);
    if (layout == Layout::Gnu) {
        m_flavor = Flavor::Gnu;
    } else if (layout == Layout::V7) {
        m_flavor = Flavor::V7;
    } else if (m_flavor != Flavor::Pax) {
        m_flavor = Flavor::Ustar;
    }
    const std::string prefix = layout == Layout::Ustar ? textField(block, fields::kPrefix) : std::string();
    const std::string name = textField(block, fields::kName);
    entry.path = prefix.empty() ? name : prefix + (prefix.back() == '/' ? "" : "/") + name;
    entry.mode = static_cast<UInt32>(numberField(block, fields::kMode));
    entry.size = entry.dataLength = numberField(block, fields::kSize);
    if (entry.size < 0 || entry.size == kNumberOverflow) {
        return false;
    }
    entry.mTime = {numberField(block, fields::kMTime), 0};
    const std::string linkName = textField(block, fields::kLinkName);
    switch (block[fields::kTypeFlag]) {
    case '1':
        entry.hardLink = linkName;
        if (entry.size > 0) {
            entry.setType(kRegular);
            // A link's size is its data only in pax archives; ustar ones
            // without pax headers need a guess this reader does not make.
            if (m_flavor == Flavor::Ustar) {
                return false;
            }
            if (m_flavor != Flavor::Pax) {
                entry.size = entry.dataLength = 0;
            }
        }
        break;
    case '2':
        entry.setType(kSymlink);
        entry.symLink = linkName;
        entry.size = entry.dataLength = 0;
        break;
    case '3':
        entry.setType(kCharDevice);
        entry.size = entry.dataLength = 0;
        break;
    case '4':
        entry.setType(kBlockDevice);
        entry.size = entry.dataLength = 0;
        break;
    case '5':
        entry.setType(kDirectory);
        entry.size = entry.dataLength = 0;
        break;
    case '6':
        entry.setType(kFifo);
        entry.size = entry.dataLength = 0;
        break;
    case '\0':
    case '0':
    case '7':
        entry.setType(kRegular);
        break;
    default:
        return false;  // sparse, multi-volume, vendor types: libarchive's
    }
    if (layout == Layout::Gnu) {
        if (block[fields::kGnuRealSize.offset] != 0 || block[fields::kGnuFirstSparseOffset.offset] != 0) {
            return false;
        }
        if (const Int64 aTime = numberField(block, fields::kGnuATime); aTime > 0) {
            entry.aTime = PaxTime{aTime, 0};
        }
        if (const Int64 cTime = numberField(block, fields::kGnuCTime); cTime > 0) {
            entry.cTime = PaxTime{cTime, 0};
        }
    }
    return true;
}

}  // namespace

HRESULT listTar(BoundedReader& reader, TarListing& listing) {
    HeaderWalk walk(reader);
    std::optional<TarListing> walked = walk.run();
    if (walk.streamFailure() != S_OK) {
        return walk.streamFailure();
    }
    if (!walked) {
        return S_FALSE;
    }
    listing = std::move(*walked);
    return S_OK;
}

}  // namespace enginelib::tar
