// A fork of an HFS or HFS+ file: its logical size and the runs of
// allocation blocks that hold it, and how its bytes are found on the image.
#pragma once

#include <functional>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::hfs {

struct Extent {
    UInt64 startBlock = 0;
    UInt64 blockCount = 0;
};

struct Fork {
    UInt64 logicalSize = 0;
    std::vector<Extent> extents;
};

// Where allocation block 0 lies on the image, and the blocks' size.
struct Geometry {
    UInt64 offset = 0;
    UInt32 blockSize = 0;
};

// A stretch of image bytes.
struct ByteRun {
    UInt64 offset = 0;
    UInt64 length = 0;
};

// The image bytes of the fork's first `logicalSize` bytes, in order.
// False when its extents do not cover that size or lie past the image.
bool forkRuns(const Geometry& geometry, UInt64 imageSize, const Fork& fork, std::vector<ByteRun>& runs);

// `length` bytes of the fork from `position` on. S_FALSE when they are not
// all in the fork or on the image.
HRESULT readFork(BoundedReader& image, const Geometry& geometry, const Fork& fork, UInt64 position, Byte* out,
                 std::size_t length);

// The whole fork in memory, when it is at most `maxBytes`.
HRESULT readWholeFork(BoundedReader& image, const Geometry& geometry, const Fork& fork, UInt64 maxBytes,
                      std::vector<Byte>& bytes);

}  // namespace enginelib::hfs
