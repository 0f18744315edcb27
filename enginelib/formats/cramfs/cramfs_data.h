// A CramFS file's (or symbolic link's) data: an array of block pointers,
// each the end of one zlib stream that inflates to a block (the last one
// shorter), then the streams themselves. A block whose stream is empty is a
// hole of zeros. The block size is not stored: it is the page size of the
// machine the image was made for, found from the data itself.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/cramfs/cramfs_layout.h"

namespace enginelib::cramfs {

struct DataLayout {
    bool bigEndian = false;
    UInt32 blockSize = 4096;
};

// Takes each decoded block: S_OK, or a failure that ends the decoding.
using BlockSink = std::function<HRESULT(const Byte* data, std::size_t size)>;

// Decodes `inode`'s data block by block into `sink`: ok(), kDataError when a
// block is missing, does not inflate, or inflates to the wrong length, or
// the failure of the stream or the sink.
ItemOutcome decodeData(BoundedReader& image, const DataLayout& layout, const Inode& inode, const BlockSink& sink);

// The block size that `inode`'s data (a file of some length) was written
// with, tried among the page sizes images are made for; none when its first
// block inflates as none of them would have it.
std::optional<UInt32> findBlockSize(BoundedReader& image, bool bigEndian, const Inode& inode);

}  // namespace enginelib::cramfs
