/*
 * Matches a hard link to an earlier item by a normalised path, then gives the link that item's
 * data index and size. Names wait in a plain list until byName() is first called, which hashes
 * them all. From then on add() writes straight to the map.
 */
#include "enginelib/core/hard_links.h"

#include <algorithm>

namespace enginelib {

std::string hardLinkLookupName(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        // The last part has no "/" after it, so npos is clamped to the size and the loop ends.
        // "./dir//file/" gives "dir/file".
        const std::size_t end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!result.empty()) {
                result += '/';
            }
            result += part;
        }
        at = end + 1;
    }
    // A name that was only separators and dots still names something.
    return result.empty() ? std::string(name) : result;
}

void resolveHardLink(std::string_view target, const std::unordered_map<std::string, UInt32>& indexByName,
                     const std::vector<Item>& items, Item& link) {
    const auto found = indexByName.find(hardLinkLookupName(target));
    // A target that is itself an unresolved link has no data to share, so it counts as not found.
    if (found == indexByName.end() || items[found->second].linkUnresolved) {
        link.linkUnresolved = true;
        link.size.reset();
        return;
    }
    // One hop is enough: if item 3 already takes its data from item 1, a link to 3 gets 1.
    const UInt32 source = items[found->second].dataFrom.value_or(found->second);
    link.dataFrom = source;
    link.size = items[source].size;
}

void LinkTargetIndex::add(std::string name, UInt32 index) {
    if (m_indexed) {
        m_byName[hardLinkLookupName(name)] = index;
    } else {
        m_unindexed.push_back(std::move(name));
    }
}

const std::unordered_map<std::string, UInt32>& LinkTargetIndex::byName() {
    if (!m_indexed) {
        for (std::size_t index = 0; index < m_unindexed.size(); ++index) {
            // The position in the list serves as the item's index, and a later duplicate
            // overwrites an earlier one.
            m_byName[hardLinkLookupName(m_unindexed[index])] = static_cast<UInt32>(index);
        }
        m_unindexed = {};
        m_indexed = true;
    }
    return m_byName;
}

}  // namespace enginelib
