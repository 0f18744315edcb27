/*
 * Opens an archive during construction and then turns the engine's property answers into maps and
 * item records. The opener base is built first, so it can serve as the handler from which the
 * input archive base takes library, format and password. Since opening happens inside the
 * constructor, the callback slots are still empty at that point and only the password argument can
 * help. The listing methods keep no cache, and one failing engine query throws away the whole
 * listing.
 */
#include "archive/bit_archive_info.h"

#include "engine/properties.h"

namespace arc {

BitArchiveInfo::BitArchiveInfo(const BitEngineLibrary& library, const std::vector<Byte>& buffer,
                               const BitArchiveFormat& format, const std::u16string& password)
    : BitArchiveOpener(library, format, password), BitInputArchive(*this, buffer) {}

BitArchiveInfo::BitArchiveInfo(const BitEngineLibrary& library, const std::u16string& inFile,
                               const BitArchiveFormat& format, const std::u16string& password)
    : BitArchiveOpener(library, format, password), BitInputArchive(*this, inFile) {}

BitPropertyMap BitArchiveInfo::archivePropertyMap() const {
    BitPropertyMap properties;
    for (PROPID id = 0; id <= kpidLastListed; ++id) {
        BitPropVariant value = archiveProperty(id);
        if (!value.isEmpty()) {
            // The entry is created empty and then move-assigned, so a value with a tag that
            // assignment does not support is still listed, but as zero.
            properties[id] = std::move(value);
        }
    }
    return properties;
}

std::vector<BitArchiveItem> BitArchiveInfo::itemList() const {
    std::vector<PROPID> everyId;
    for (PROPID id = 0; id <= kpidLastListed; ++id) {
        everyId.push_back(id);
    }
    return itemList(everyId);
}

std::vector<BitArchiveItem> BitArchiveInfo::itemList(const std::vector<PROPID>& ids) const {
    std::vector<BitArchiveItem> items;
    // The count is asked again after every item, as the engine may revise it.
    for (std::uint32_t index = 0; index < itemCount(); ++index) {
        BitArchiveItem item(index);
        for (const PROPID id : ids) {
            BitPropVariant value = itemProperty(index, id);
            if (!value.isEmpty()) {
                item.setProperty(id, std::move(value));
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace arc
