// The on-disk structures of a CramFS image: the superblock and the 12-byte
// inodes, stored in the byte order of the machine that made the image. An
// inode packs its fields in bit fields, whose order within each 32-bit word
// also follows that byte order.
#pragma once

#include "enginelib/core/bounded_reader.h"
#include "platform/win_types.h"

namespace enginelib::cramfs {

constexpr std::size_t kInodeSize = 12;
constexpr UInt64 kRootInodeOffset = 64;  // inside the superblock
constexpr std::size_t kSuperblockSize = kRootInodeOffset + kInodeSize;

// Superblock flags.
constexpr UInt32 kFlagFsidVersion2 = 0x1;
constexpr UInt32 kFlagSortedDirs = 0x2;
constexpr UInt32 kFlagHoles = 0x100;
constexpr UInt32 kFlagWrongSignature = 0x200;
constexpr UInt32 kFlagShiftedRootOffset = 0x400;
// Block pointers that may point anywhere and mark uncompressed blocks:
// written by tools for execute-in-place images, not by mkfs.cramfs.
constexpr UInt32 kFlagExtendedBlockPointers = 0x800;
constexpr UInt32 kFlagsReadHere =
    kFlagFsidVersion2 | kFlagSortedDirs | kFlagHoles | kFlagWrongSignature | kFlagShiftedRootOffset;

struct Inode {
    UInt32 mode = 0;
    // A file's or link's length; a device's number.
    UInt32 size = 0;
    // The name that follows the inode, in bytes (NUL padded).
    UInt32 nameLength = 0;
    // Where a folder's entries or a file's block pointers begin.
    UInt64 dataOffset = 0;
};

struct Superblock {
    bool bigEndian = false;
    UInt32 flags = 0;
    Inode root;
};

// Reads a 32-bit word of the image's byte order.
UInt32 word(const Byte* bytes, bool bigEndian);

Inode decodeInode(const Byte* bytes, bool bigEndian);

// S_OK and the superblock; S_FALSE when the image does not begin with one
// (or its root is not a folder); otherwise the stream's failure.
HRESULT readSuperblock(BoundedReader& image, Superblock& superblock);

}  // namespace enginelib::cramfs
