// Cabinet names that libarchive drops: a name flagged as UTF-8 that is not
// valid UTF-8 fails its conversion and the entry comes without a name. The
// file records hold the bytes; they are read here for those items.
#pragma once

#include <vector>

#include "engine/interfaces.h"
#include "enginelib/libarchive/item_listing.h"

namespace enginelib {

// Names each item that libarchive listed without a name from its file
// record in the cabinet in `stream`, when the records and the items agree
// one for one; other items keep their names.
void nameCabItems(IInStream& stream, UInt64 streamSize, std::vector<Item>& items);

}  // namespace enginelib
