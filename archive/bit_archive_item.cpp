#include "archive/bit_archive_item.h"

#include "engine/properties.h"

namespace arc {

BitArchiveItem::BitArchiveItem(std::uint32_t index) : m_index(index) {}

std::uint32_t BitArchiveItem::index() const { return m_index; }

BitPropVariant BitArchiveItem::getProperty(PROPID id) const {
    const auto found = m_properties.find(id);
    return found == m_properties.end() ? BitPropVariant() : found->second;
}

void BitArchiveItem::setProperty(PROPID id, const BitPropVariant& value) { m_properties[id] = value; }

bool BitArchiveItem::isDir() const {
    const BitPropVariant value = getProperty(kpidIsDir);
    return !value.isEmpty() && value.getBool();
}

std::u16string BitArchiveItem::path() const {
    BitPropVariant value = getProperty(kpidPath);
    if (value.isEmpty()) {
        value = getProperty(kpidName);
    }
    return value.isEmpty() ? std::u16string() : value.getString();
}

std::uint64_t BitArchiveItem::size() const {
    const BitPropVariant value = getProperty(kpidSize);
    return value.isEmpty() ? 0 : value.getUInt64();
}

}  // namespace arc
