// SquashFS inodes: the basic and extended form of each kind, read from the
// inode table by reference (the block's offset in the table in the high
// 48 bits, the offset inside the decoded block in the low 16).
#pragma once

#include <string>

#include "enginelib/formats/squashfs/squashfs_metadata.h"
#include "enginelib/formats/squashfs/squashfs_superblock.h"

namespace enginelib::squashfs {

enum class InodeKind { kDirectory, kFile, kSymlink, kBlockDevice, kCharDevice, kFifo, kSocket };

// A file's tail packed into a fragment block is absent.
inline constexpr UInt32 kNoFragment = 0xFFFFFFFF;

struct Inode {
    InodeKind kind = InodeKind::kFile;
    UInt32 mode = 0;  // the type bits and the permissions
    UInt32 mtime = 0;
    // A directory: where its listing is in the directory table, and its
    // stated size (three more than the listing's bytes).
    UInt32 listingBlock = 0;
    UInt16 listingOffset = 0;
    UInt32 listingSize = 0;
    // A file: its size, its first data block, the fragment holding its
    // tail (kNoFragment if none) and where in it, and where its list of
    // block sizes starts in the inode table.
    UInt64 fileSize = 0;
    UInt64 blocksStart = 0;
    UInt32 fragment = kNoFragment;
    UInt32 fragmentOffset = 0;
    MetadataPosition blockSizes;
    // A symbolic link's target.
    std::string target;
};

// The number of full or partial blocks a file's block list holds: its
// tail is one of them unless it lives in a fragment.
UInt64 blockCountOf(const Inode& file, UInt32 blockSize);

// S_OK with the inode `reference` names; S_FALSE when it lies outside the
// inode table or is damaged; otherwise the stream's status.
HRESULT readInode(MetadataReader& metadata, const Superblock& superblock, UInt64 reference, Inode& inode);

}  // namespace enginelib::squashfs
