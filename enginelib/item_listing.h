// The table of items that Open builds, so that every later question about
// an item is answered from memory.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib {

struct Item {
    // Absent when the format stores no name (a bare compressed stream).
    std::optional<std::u16string> path;
    bool isDir = false;
    // libarchive treats the entry's data as a plain file's (not a device's,
    // a socket's, a link's...).
    bool isRegularFile = false;
    std::optional<UInt64> size;
    std::optional<FILETIME> cTime;
    std::optional<FILETIME> aTime;
    std::optional<FILETIME> mTime;
    std::optional<UInt32> attrib;
    bool encrypted = false;
    // A hard link without data of its own reads the data of this item: an
    // earlier one, or in cpio the later name of the file stored with its data.
    std::optional<UInt32> dataFrom;
    // A hard link whose target is not among the items before it: its data
    // is not in the archive.
    bool linkUnresolved = false;
    // A symbolic link's data is its target, as the archive stores it.
    std::optional<std::string> linkTarget;
    // The result extraction reports without decoding: the archive's own
    // headers say this is an item that cannot be decoded here.
    std::optional<Int32> failure;
};

// Everything libarchive knows about the entry it just read.
Item itemFromEntry(archive_entry* entry);

// Converts Unix seconds and nanoseconds to a FILETIME, when the time can be
// represented at all (from 1601 on, and not absurdly far ahead).
std::optional<FILETIME> fileTimeFrom(Int64 seconds, long nanoseconds);

// Reads every header to the end. Fails (non-S_OK) when not even the start
// of the archive can be read; damage after the first item ends the list
// there, and those items stay readable.
struct Listing {
    std::vector<Item> items;
    HRESULT status = S_OK;
    // The reader met encrypted headers it could not list.
    bool headersEncrypted = false;
};
// `maxItems` bounds the list: a damaged archive can make the reader return
// entries without end, and no real archive of that size holds more.
Listing listEntries(archive* reader, std::size_t maxItems);

}  // namespace enginelib
