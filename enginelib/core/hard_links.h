// How a hard link without data of its own finds the item whose data it
// shares, the same way for every reader that lists links by name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "enginelib/core/item.h"

namespace enginelib {

// The name a hard link's target is looked up by: writers spell one path
// in several ways ("./dir/file", "dir//file", "dir/./file", "dir/"), and a
// link means the file whichever way either of them was written. A leading
// "/" goes too, as tar extracts absolute names below the target folder.
std::string hardLinkLookupName(std::string_view name);

// Points a hard link without data of its own at the item that holds its
// target's data. Only items before the link count, the last one of a name
// that was stored more than once (as tar extracts them); a target that is
// itself such a link passes on its own source, so chains end at the data.
// `indexByName` maps each earlier item's lookup name to its index.
void resolveHardLink(std::string_view target, const std::unordered_map<std::string, UInt32>& indexByName,
                     const std::vector<Item>& items, Item& link);

// The names of the items listed so far, by their lookup names, for the hard
// links among them. They are hashed only once the first link asks: an
// archive without links (most of them) pays for keeping its names only.
class LinkTargetIndex {
public:
    // The item at `index` (each next one, from 0) is called `name`.
    void add(std::string name, UInt32 index);

    // Every name added so far, by lookup name: the last item of each name.
    const std::unordered_map<std::string, UInt32>& byName();

private:
    std::vector<std::string> m_unindexed;  // names of items 0, 1, ... while nothing asked
    std::unordered_map<std::string, UInt32> m_byName;
    bool m_indexed = false;
};

}  // namespace enginelib
