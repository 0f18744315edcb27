// JPEG data as SWF files store it, made into a file an image viewer opens.
// Writers put the encoding tables apart (a JPEGTables tag shared by
// DefineBits images) or ahead of the image as a stream of their own, and
// some insert the bytes FF D9 FF D8 (an end of image, then a start) before
// the data or between tables and image. Such pairs before the scan are
// dropped, and tables kept apart are put before the image's own markers.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/spliced_data.h"

namespace enginelib::swf {

// The pieces of `length` bytes at `offset` that make one JPEG file.
// S_OK, or the stream's failure.
HRESULT jpegSplices(BoundedReader& reader, UInt64 offset, UInt64 length, std::vector<Splice>& splices);

// The same, after the tables of a JPEGTables tag (`tables`, maybe empty):
// the tables' end of image and the image's start are dropped.
HRESULT jpegSplicesWithTables(BoundedReader& reader, const std::vector<Splice>& tables, UInt64 offset,
                              UInt64 length, std::vector<Splice>& splices);

}  // namespace enginelib::swf
