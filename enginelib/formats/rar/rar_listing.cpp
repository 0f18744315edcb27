/*
 * Reads the archive's headers and uses them to correct a listing made by libarchive. The names are
 * compared first; only if they agree are encrypted files marked as failing and the files past the
 * end of the list appended. Both public functions run the same steps with their own header walk.
 */
#include "enginelib/formats/rar/rar_listing.h"

#include <algorithm>

#include "engine/properties.h"
#include "enginelib/formats/rar/rar_headers.h"

namespace enginelib {
namespace {

// libarchive decodes a solid RAR 5 stream, but not a solid RAR 4 one.
enum class SolidSupport { None, Decoded };

// Compares only the part that both lists have, so a shorter listing still matches, and an empty
// one always does.
bool sameItems(const std::vector<Item>& items, const std::vector<RarFileHeader>& files) {
    const std::size_t shared = std::min(items.size(), files.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (items[i].path.value_or(std::u16string()) != files[i].path) {
            return false;
        }
    }
    return true;
}

Item unreachedItem(const RarFileHeader& file, SolidSupport solid) {
    Item item;
    item.path = file.path;
    item.isDir = file.isDir;
    item.isRegularFile = !file.isDir;
    item.size = file.size;
    item.mTime = file.mTime;
    item.encrypted = file.encrypted;
    if (!file.isDir) {
        // Only files get a failure. One that is neither encrypted nor in an undecodable solid
        // stream should have been listed, so its absence counts as damaged data.
        const bool unsupported = file.encrypted || (file.solid && solid == SolidSupport::None);
        item.failure = unsupported ? engine::kUnsupportedMethod : engine::kDataError;
    }
    return item;
}

HRESULT completeListing(BoundedReader& reader, std::vector<Item>& items,
                        HRESULT (*readHeaders)(BoundedReader&, RarHeaders&), SolidSupport solid) {
    RarHeaders headers;
    const HRESULT status = readHeaders(reader, headers);
    if (status != S_OK) {
        // No matching signature means nothing to check against, so the listing stays as it is.
        return status == S_FALSE ? S_OK : status;
    }
    if (!sameItems(items, headers.files)) {
        return S_OK;
    }
    for (std::size_t i = 0; i < items.size() && i < headers.files.size(); ++i) {
        if (headers.files[i].encrypted && !items[i].isDir) {
            items[i].encrypted = true;
            items[i].failure = engine::kUnsupportedMethod;
        }
    }
    for (std::size_t i = items.size(); i < headers.files.size(); ++i) {
        items.push_back(unreachedItem(headers.files[i], solid));
    }
    return S_OK;
}

}  // namespace

HRESULT completeRar4Listing(BoundedReader& reader, std::vector<Item>& items) {
    return completeListing(reader, items, readRar4Headers, SolidSupport::None);
}

HRESULT completeRar5Listing(BoundedReader& reader, std::vector<Item>& items) {
    return completeListing(reader, items, readRar5Headers, SolidSupport::Decoded);
}

}  // namespace enginelib
