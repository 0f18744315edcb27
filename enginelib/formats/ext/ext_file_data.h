// A file's bytes: its runs copied from the image, holes and extents never
// written as zeros, up to the size the inode states; or, for inline data,
// the bytes the inode itself holds.
#pragma once

#include <string>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/ext/ext_inode.h"

namespace enginelib::ext {

// Writes the data of `inode` to `out` (null: read and check only), from
// `input` (`inputSize` bytes), streaming run by run.
ItemOutcome writeFileData(const Volume& volume, IInStream& input, UInt64 inputSize, const Inode& inode,
                          ISequentialOutStream* out);

// The data of a small inode (a symbolic link's target), at most `limit`
// bytes. S_OK; S_FALSE when it is damaged or larger; or the stream's
// failure.
HRESULT readSmallData(const Volume& volume, BoundedReader& reader, const Inode& inode, std::size_t limit,
                      std::string& data);

}  // namespace enginelib::ext
