// ext2, ext3 and ext4 filesystem images: files, folders, symbolic links
// (fast, in a block or inline), device nodes, FIFOs and sockets; block maps
// (direct to triple indirect), extent trees, inline data, 32- and 64-bit
// group descriptors, meta groups, bigalloc, blocks of 1 to 64 KiB. The image is
// read as it stands: a journal is not replayed. Under metadata_csum the
// checksums of inodes, extent tree blocks and directory blocks are checked
// (what fails its checksum fails its item or folder); those of the
// superblock, group descriptors, bitmaps and htree index nodes are not.
// Encrypted and compressed files fail as unsupported.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeExtReader();

}  // namespace enginelib
