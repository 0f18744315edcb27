// Writes a file's data stream: resident bytes, allocated runs, sparse runs
// and the tail past the initialized size as zeros, and LZNT1-compressed
// units decoded one at a time.
#pragma once

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/ntfs/ntfs_volume.h"

namespace enginelib::ntfs {

// Why the stream cannot be decoded here (encrypted, or compressed in a way
// NTFS does not write), if it cannot.
std::optional<Int32> unsupportedFailure(const Volume& volume, const Stream& stream);

// True when the runs map every cluster the stream's size needs.
bool isMapped(const Volume& volume, const Stream& stream);

ItemOutcome writeStream(const Volume& volume, IInStream& input, UInt64 imageSize, const Stream& stream,
                        ISequentialOutStream* out);

}  // namespace enginelib::ntfs
