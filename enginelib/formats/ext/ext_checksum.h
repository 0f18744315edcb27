// metadata_csum: the CRC-32C of inodes, extent blocks and directory
// blocks, seeded by the filesystem (its UUID or a stored seed) and by the
// inode that owns them, as the kernel computes it (no final inversion).
#pragma once

#include <cstddef>

#include "enginelib/core/crc32c.h"
#include "platform/win_types.h"

namespace enginelib::ext {

// The seed of everything an inode owns: the filesystem's seed, then the
// inode's number and generation.
UInt32 inodeChecksumSeed(UInt32 filesystemSeed, UInt32 number, UInt32 generation);

}  // namespace enginelib::ext
