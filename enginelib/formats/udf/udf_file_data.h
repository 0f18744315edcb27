// A file's data: embedded in its entry, or in the extents its descriptors
// name, with unrecorded extents read as zeros.
#pragma once

#include <vector>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/udf/udf_file_entry.h"
#include "enginelib/formats/udf/udf_volume.h"

namespace enginelib::udf {

// Writes the `entry.size` bytes of the entry recorded at `icb` to `out`
// (null: checks that they are all there). kDataError when the entry does
// not account for its size or names blocks outside the image.
ItemOutcome writeFileData(IInStream& input, BoundedReader& image, const Volume& volume, const FileEntry& entry,
                          BlockAddress icb, ISequentialOutStream* out);

// The entry's data in memory, for folders and link targets of at most
// `maxBytes`: S_OK, S_FALSE (damaged or larger), or a stream failure.
HRESULT readFileBytes(BoundedReader& image, const Volume& volume, const FileEntry& entry, BlockAddress icb,
                      UInt64 maxBytes, std::vector<Byte>& bytes);

}  // namespace enginelib::udf
