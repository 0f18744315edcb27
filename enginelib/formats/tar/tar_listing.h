// Lists a tar archive by walking its headers, and keeps where each
// member's data lies, so that any item is read directly.
//
// The listing is the one libarchive gives for the same bytes, item for
// item. Archives holding anything it does not take exactly (sparse or
// multi-volume members, damaged or truncated headers, members cut short,
// unusual extensions) are not listed here: the caller reads those through
// libarchive, the whole archive.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/item.h"

namespace enginelib::tar {

// Where one member's own data lies in the archive.
struct MemberData {
    UInt64 offset = 0;
    UInt64 length = 0;
};

struct TarListing {
    std::vector<Item> items;
    // One per item, in the same order.
    std::vector<MemberData> data;
};

// Lists the archive into `listing`. S_FALSE when the archive is left to
// libarchive; any other status is the stream's own failure.
HRESULT listTar(BoundedReader& reader, TarListing& listing);

}  // namespace enginelib::tar
