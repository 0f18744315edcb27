// The items a libarchive reader lists.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/item.h"

namespace enginelib {

// Everything libarchive knows about the entry it just read.
Item itemFromEntry(archive_entry* entry);

// Reads every header to the end. Fails (non-S_OK) when not even the start
// of the archive can be read; damage after the first item ends the list
// there, and those items stay readable.
struct Listing {
    std::vector<Item> items;
    HRESULT status = S_OK;
    // The reader met encrypted headers it could not list.
    bool headersEncrypted = false;
    // Entries read before the first item (a root left out): item i is
    // entry i + firstEntry.
    UInt32 firstEntry = 0;
};
// `maxItems` bounds the list: a damaged archive can make the reader return
// entries without end, and no real archive of that size holds more.
// `rootFirst`: a first entry named "." is the root folder, not an item.
Listing listEntries(archive* reader, std::size_t maxItems, bool rootFirst = false);

}  // namespace enginelib
