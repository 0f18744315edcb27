// Where a file's data lies: the extents its allocation descriptors name,
// followed through allocation extent descriptors.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/udf/udf_file_entry.h"

namespace enginelib::udf {

class Volume;

struct FileExtent {
    UInt64 length = 0;
    bool recorded = true;  // false: nothing written there, it reads as zeros
    BlockAddress start;
};

// The extents of a non-embedded entry recorded in partition `partition`,
// enough to cover its size (one more descriptor is not read once they do).
// S_OK; S_FALSE when they are damaged (a bad descriptor, a loop, fewer
// bytes than the size); or a stream failure.
HRESULT collectExtents(BoundedReader& image, const Volume& volume, const FileEntry& entry, UInt16 partition,
                       std::vector<FileExtent>& extents);

}  // namespace enginelib::udf
