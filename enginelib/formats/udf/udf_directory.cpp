/*
 * Walks a folder's data from one descriptor to the next, checking each tag before using the fields
 * behind it. Deleted and parent entries must pass the same check, but are then stepped over
 * without their names being decoded.
 */
#include "enginelib/formats/udf/udf_directory.h"

#include "enginelib/formats/udf/udf_names.h"

namespace enginelib::udf {
namespace {

constexpr std::size_t kIdentifierHeader = 38;

enum Characteristic : Byte { kHidden = 1, kDirectory = 2, kDeleted = 4, kParent = 8 };

}  // namespace

bool parseFileIdentifiers(const std::vector<Byte>& bytes, std::vector<FileIdentifier>& children) {
    std::size_t at = 0;
    // Folder data may end in padding shorter than a descriptor.
    while (bytes.size() - at >= kIdentifierHeader) {
        const Byte* p = bytes.data() + at;
        const std::size_t nameLength = p[19];
        const std::size_t useLength = le16(p + 36);
        // Rounded up to a multiple of 4: a 5-byte name with no use bytes takes 38 + 5 = 43, so 44.
        // The least is 40, so the walk always moves on.
        const std::size_t length = (kIdentifierHeader + useLength + nameLength + 3) & ~std::size_t{3};
        if (length > bytes.size() - at) {
            return false;
        }
        // Passing this descriptor's length, not what remains, keeps the CRC from reaching into the
        // next one.
        const std::optional<Tag> tag = checkedTag(p, length);
        if (!tag || tag->id != kFileIdentifierTag) {
            return false;
        }
        at += length;
        const Byte characteristics = p[18];
        if ((characteristics & (kDeleted | kParent)) != 0) {
            continue;
        }
        std::optional<std::u16string> name =
            decodeCompressedUnicode(p + kIdentifierHeader + useLength, nameLength);
        if (!name) {
            return false;
        }
        children.push_back(FileIdentifier{std::move(*name), (characteristics & kHidden) != 0,
                                          (characteristics & kDirectory) != 0, longAdAt(p + 20).start});
    }
    return true;
}

}  // namespace enginelib::udf
