// ext2, ext3 and ext4 filesystem images: files, folders, symbolic links
// (fast, in a block or inline), device nodes, FIFOs and sockets; block maps
// (direct to triple indirect), extent trees, inline data, 32- and 64-bit
// group descriptors, meta groups, block sizes of 1 to 64 KiB. The image is
// read as it stands: a journal is not replayed, metadata checksums are not
// checked. Encrypted and compressed files fail as unsupported.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeExtReader();

}  // namespace enginelib
