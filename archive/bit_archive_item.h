// A snapshot of one archive item: its engine index and reported properties.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "archive/bit_prop_variant.h"

namespace arc {

using BitPropertyMap = std::map<PROPID, BitPropVariant>;

class BitArchiveItem {
public:
    explicit BitArchiveItem(std::uint32_t index);
    virtual ~BitArchiveItem() = default;

    BitArchiveItem(const BitArchiveItem&) = default;
    BitArchiveItem& operator=(const BitArchiveItem&) = default;
    BitArchiveItem(BitArchiveItem&&) = default;
    BitArchiveItem& operator=(BitArchiveItem&&) = default;

    std::uint32_t index() const;
    // A copy of the stored value, or an empty one; never inserts.
    BitPropVariant getProperty(PROPID id) const;
    void setProperty(PROPID id, const BitPropVariant& value);
    // The same, taking over the value's string instead of copying it.
    void setProperty(PROPID id, BitPropVariant&& value);

    // A present property of the wrong kind throws rather than falling back.
    bool isDir() const;
    std::u16string path() const;
    std::uint64_t size() const;

private:
    // The stored value, or null; lets the accessors read without a copy.
    const BitPropVariant* stored(PROPID id) const;

    std::uint32_t m_index;
    BitPropertyMap m_properties;
};

}  // namespace arc
