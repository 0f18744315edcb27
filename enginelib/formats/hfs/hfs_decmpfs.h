// Files Mac OS stores compressed: a com.apple.decmpfs attribute states the
// method and the size, and holds the data itself (small files) or points
// to the resource fork, which holds it in 64 KiB blocks.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/hfs/hfs_volume.h"

namespace enginelib::hfs {

// The decmpfs attribute of each compressed file, by file id.
using CompressionAttributes = std::unordered_map<UInt32, std::vector<Byte>>;

// Reads the attributes file for them. A damaged attributes file leaves out
// what it could not give (those files then fail); only a stream failure
// is returned.
HRESULT readCompressionAttributes(BoundedReader& image, const Volume& volume, CompressionAttributes& attributes);

struct Compression {
    UInt32 type = 0;
    UInt64 size = 0;  // of the file as it reads
};

// The attribute's header; nothing when it is not one.
std::optional<Compression> compressionOf(const std::vector<Byte>& attribute);

// Writes the file's data: from the attribute itself or from `resource`.
// kUnsupportedMethod for the methods not decoded here (LZVN, LZFSE).
ItemOutcome writeDecompressed(BoundedReader& image, const Volume& volume, const std::vector<Byte>& attribute,
                              const Fork& resource, ISequentialOutStream* out);

}  // namespace enginelib::hfs
