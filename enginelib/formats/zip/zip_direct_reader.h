// Direct access to the plain members of a zip (stored or deflated, not
// encrypted, sizes in the local header), checked against the listing
// (libarchive's, or the engine's own): the engine then reaches any member
// without reading those before.
#pragma once

#include <memory>

#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/core/direct_reader.h"

namespace enginelib {

// Per listed item, the directory's member the direct reader decodes, or
// null for an item left to the general way.
struct ZipMemberTable {
    std::shared_ptr<const ZipDirectory> directory;  // holds the members
    std::vector<const ZipMember*> members;
};

// Matches the listed items with the directory's members; null when the
// two do not agree item for item.
std::shared_ptr<const ZipMemberTable> matchZipMembers(std::shared_ptr<const ZipDirectory> directory,
                                                      const std::vector<Item>& items);

// A direct reader of the matched members (null when `members` is).
std::unique_ptr<DirectReader> makeZipDirectReader(UInt64 streamSize, std::shared_ptr<const ZipMemberTable> members);

// The same, reading the directory from `stream` first.
std::unique_ptr<DirectReader> makeZipDirectReader(IInStream& stream, UInt64 streamSize,
                                                  const std::vector<Item>& items);

}  // namespace enginelib
