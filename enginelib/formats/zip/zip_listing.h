// The items of a zip listed by the engine itself, from the central
// directory and each member's local header: item for item what
// libarchive's seekable reader lists (with the names of zip_names.h), for
// archives whose members the direct reader decodes, every one. Anything
// libarchive would list otherwise, or that needs it to decode, leaves the
// listing to libarchive.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/interfaces.h"
#include "enginelib/core/item.h"
#include "enginelib/formats/zip/zip_direct_reader.h"
#include "enginelib/formats/zip/zip_directory.h"

namespace enginelib {

struct ZipListing {
    std::vector<Item> items;
    // The member each item decodes from (null for folders and links).
    std::shared_ptr<const ZipMemberTable> members;
};

// Nothing when the archive is to be listed by libarchive (which also
// answers for a stream that fails here). `directory` was read from
// `stream`.
std::optional<ZipListing> listZipNatively(IInStream& stream, UInt64 streamSize,
                                          const std::shared_ptr<const ZipDirectory>& directory);

}  // namespace enginelib
