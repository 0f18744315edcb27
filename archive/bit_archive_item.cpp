/*
 * Keeps the properties of one item in a map and reads the common ones with fallbacks. The
 * accessors look up through stored(), which treats a missing entry and an empty value alike, so
 * setting an empty value has the same effect on them as never setting one.
 */
#include "archive/bit_archive_item.h"

#include "engine/properties.h"

namespace arc {

BitArchiveItem::BitArchiveItem(std::uint32_t index) : m_index(index) {}

std::uint32_t BitArchiveItem::index() const { return m_index; }

// The pointer refers into the map, so it is valid only while that entry exists.
const BitPropVariant* BitArchiveItem::stored(PROPID id) const {
    const auto found = m_properties.find(id);
    return found == m_properties.end() || found->second.isEmpty() ? nullptr : &found->second;
}

BitPropVariant BitArchiveItem::getProperty(PROPID id) const {
    const auto found = m_properties.find(id);
    return found == m_properties.end() ? BitPropVariant() : found->second;
}

void BitArchiveItem::setProperty(PROPID id, const BitPropVariant& value) { m_properties[id] = value; }

void BitArchiveItem::setProperty(PROPID id, BitPropVariant&& value) { m_properties[id] = std::move(value); }

bool BitArchiveItem::isDir() const {
    const BitPropVariant* value = stored(kpidIsDir);
    return value != nullptr && value->getBool();
}

std::u16string BitArchiveItem::path() const {
    const BitPropVariant* value = stored(kpidPath);
    if (value == nullptr) {
        // The name is used only when no path is present; a path that is an empty string counts as
        // present and is returned.
        value = stored(kpidName);
    }
    return value == nullptr ? std::u16string() : value->getString();
}

std::uint64_t BitArchiveItem::size() const {
    const BitPropVariant* value = stored(kpidSize);
    // Zero stands both for an unreported size and for a real size of zero.
    return value == nullptr ? 0 : value->getUInt64();
}

}  // namespace arc
