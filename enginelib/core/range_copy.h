// Copies bytes stored as they are (a tar or cpio member, a partition) from
// the archive to the caller's output: in chunks, read in place or straight
// into the memory the output lends where the streams allow it.
#pragma once

#include <functional>

#include "enginelib/core/format_reader.h"

namespace enginelib {

// Sees each chunk as it is copied (a checksum over the data, say).
using ChunkObserver = std::function<void(const Byte* data, std::size_t size)>;

// Copies `length` bytes at `offset` of `input` (`inputSize` bytes long) to
// `out` (null: read only). A range that does not lie inside the stream
// fails with kDataError before anything is written, so it never comes back
// short. The stream is sought before every chunk: the output may have
// started a nested extraction that moved it. A stream that ends early all
// the same gives kDataError; a failing stream or output ends the call.
ItemOutcome copyRange(IInStream& input, UInt64 inputSize, UInt64 offset, UInt64 length, ISequentialOutStream* out,
                      const ChunkObserver& observe = {});

}  // namespace enginelib
