#include "enginelib/libarchive/item_listing.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "enginelib/core/hard_links.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "platform/file_search.h"

namespace enginelib {
namespace {

// libarchive's name accessors exit the process when a conversion fails
// while errno holds ENOMEM, even an ENOMEM left from an earlier refused
// allocation (a forged size) by a conversion that failed for another
// reason. errno is cleared first, so only this very call's failure counts.
const char* entryString(archive_entry* entry, const char* (*accessor)(archive_entry*)) {
    errno = 0;
    return accessor(entry);
}

std::u16string entryPath(archive_entry* entry) {
    // libarchive's UTF-8 form where it has one (it converted a character
    // set the archive declares), else the bytes as stored, which are UTF-8
    // in the formats that declare nothing. Bytes that are not valid UTF-8
    // are kept as escapes, so no two names come back alike.
    const char* utf8 = entryString(entry, archive_entry_pathname_utf8);
    const char* name = utf8 != nullptr ? utf8 : entryString(entry, archive_entry_pathname);
    return decodeUtf8Name(withoutTrailingSlashes(name != nullptr ? name : ""));
}

// The target as UTF-8 text where libarchive can convert it, else its bytes.
std::optional<std::string> symlinkTarget(archive_entry* entry) {
    if (archive_entry_filetype(entry) != AE_IFLNK) {
        return std::nullopt;
    }
    const char* utf8 = entryString(entry, archive_entry_symlink_utf8);
    const char* target = utf8 != nullptr ? utf8 : entryString(entry, archive_entry_symlink);
    return std::string(target != nullptr ? target : "");
}

// Where a failed header was read and what it said. libarchive can report
// the same failed header again and again without moving on (a damaged
// rar5 block header does this), which would list one item without end.
struct FailedHeader {
    Int64 position;
    Int64 consumed;
    std::string name;
    Int64 size;

    bool operator==(const FailedHeader& other) const {
        return position == other.position && consumed == other.consumed && name == other.name &&
               size == other.size;
    }
};

FailedHeader failedHeader(archive* reader, archive_entry* entry) {
    const char* name = entryString(entry, archive_entry_pathname);
    return {archive_read_header_position(reader), archive_filter_bytes(reader, -1), name != nullptr ? name : "",
            archive_entry_size(entry)};
}

// The SVR4 cpio formats store a file's data with the last of its names
// only, the names before it empty; libarchive lists the one with the data
// as a hard link to the first name. Only cpio: in a tar an empty file is
// what the archive held under that name, whatever a later link brings.
bool storesDataWithLastName(archive* reader) {
    return (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_CPIO;
}

// Points the earlier, empty name of a file at the later `holder` that
// brings its data. Only a regular file stored empty, whose data comes from
// nowhere else, takes it; the holder has data of its own and so never
// reads another's, and no cycle can form.
void lendDataBack(std::string_view target, const std::unordered_map<std::string, UInt32>& indexByName,
                  UInt32 holderIndex, const Item& holder, std::vector<Item>& items) {
    const auto found = indexByName.find(hardLinkLookupName(target));
    if (found == indexByName.end() || !holder.isRegularFile || holder.size.value_or(0) == 0) {
        return;
    }
    Item& earlier = items[items[found->second].dataFrom.value_or(found->second)];
    if (earlier.isRegularFile && earlier.size == UInt64{0} && !earlier.dataFrom && !earlier.linkUnresolved) {
        earlier.dataFrom = holderIndex;
        earlier.size = holder.size;
    }
}

// Links resolved to a name before it was given its data from a later
// entry still point at that name: they read from the same entry as it.
void passOnLentData(std::vector<Item>& items) {
    for (Item& item : items) {
        if (item.dataFrom && items[*item.dataFrom].dataFrom) {
            item.dataFrom = items[*item.dataFrom].dataFrom;
            item.size = items[*item.dataFrom].size;
        }
    }
}

bool isRootName(const char* name) {
    return name != nullptr && (std::string_view(name) == "." || std::string_view(name) == "./");
}

}  // namespace

Item itemFromEntry(archive_entry* entry) {
    Item item;
    item.isDir = archive_entry_filetype(entry) == AE_IFDIR;
    item.isRegularFile = archive_entry_filetype(entry) == AE_IFREG;
    item.path = entryPath(entry);
    // Formats disagree on what a link's size is (its target's length, or
    // nothing); its data here is always the target, so that is its size.
    if ((item.linkTarget = symlinkTarget(entry))) {
        item.size = item.linkTarget->size();
    } else if (!item.isDir && archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
        item.size = static_cast<UInt64>(archive_entry_size(entry));
    }
    if (archive_entry_ctime_is_set(entry)) {
        item.cTime = fileTimeFrom(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
    } else if (archive_entry_birthtime_is_set(entry)) {
        item.cTime = fileTimeFrom(archive_entry_birthtime(entry), archive_entry_birthtime_nsec(entry));
    }
    if (archive_entry_atime_is_set(entry)) {
        item.aTime = fileTimeFrom(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
    }
    if (archive_entry_mtime_is_set(entry)) {
        item.mTime = fileTimeFrom(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    }
    // A hard link is a name of a regular file, whatever type its header
    // (often none) gives it.
    auto mode = static_cast<UInt32>(archive_entry_mode(entry));
    if (archive_entry_filetype(entry) == 0 && archive_entry_hardlink(entry) != nullptr) {
        mode |= AE_IFREG;
    }
    item.attrib = attributesFromUnixMode(mode, item.isDir);
    item.encrypted = archive_entry_is_encrypted(entry) != 0;
    return item;
}

Listing listEntries(archive* reader, std::size_t maxItems, bool rootFirst) {
    Listing listing;
    // Every name listed so far, as a hard link's target is looked up.
    std::unordered_map<std::string, UInt32> indexByName;
    archive_entry* entry = nullptr;
    std::optional<FailedHeader> lastFailed;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (listing.items.size() >= maxItems) {
            listing.items.clear();
            listing.status = S_FALSE;
            break;
        }
        if (status == ARCHIVE_FATAL) {
            if (listing.items.empty()) {
                listing.status = S_FALSE;
                listing.headersEncrypted = archive_read_has_encrypted_entries(reader) > 0 ||
                                           (entry != nullptr && archive_entry_is_metadata_encrypted(entry));
            }
            break;
        }
        // ARCHIVE_WARN and ARCHIVE_FAILED still describe an entry that
        // extraction will meet at the same place, unless libarchive is
        // stuck on it: then the listing ends there, as at a fatal error.
        if (status == ARCHIVE_FAILED) {
            FailedHeader failed = failedHeader(reader, entry);
            if (lastFailed == failed) {
                break;
            }
            lastFailed = std::move(failed);
        } else {
            lastFailed.reset();
        }
        const char* name = entryString(entry, archive_entry_pathname);
        if (rootFirst && listing.firstEntry == 0 && listing.items.empty() && status == ARCHIVE_OK &&
            archive_entry_filetype(entry) == AE_IFDIR && isRootName(name)) {
            listing.firstEntry = 1;
            continue;
        }
        Item item = itemFromEntry(entry);
        const auto index = static_cast<UInt32>(listing.items.size());
        const char* target = entryString(entry, archive_entry_hardlink);
        if (target != nullptr && item.size.value_or(0) == 0) {
            resolveHardLink(target, indexByName, listing.items, item);
        } else if (target != nullptr && storesDataWithLastName(reader)) {
            lendDataBack(target, indexByName, index, item, listing.items);
        }
        if (name != nullptr) {
            indexByName[hardLinkLookupName(name)] = index;
        }
        listing.items.push_back(std::move(item));
    }
    passOnLentData(listing.items);
    return listing;
}

}  // namespace enginelib
