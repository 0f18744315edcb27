/*
 * Turns the 96 bytes at the start of an image into a Superblock and tests it against the image's
 * size. readSuperblock settles magic and version first, then copies the fields, then has the block
 * size and table offsets judged. A mismatch gives S_FALSE and a failed read its own code; after a
 * late S_FALSE the struct is already filled, so use it on S_OK alone.
 */
#include "enginelib/formats/squashfs/squashfs_superblock.h"

#include "enginelib/core/byte_order.h"

namespace enginelib::squashfs {
namespace {

constexpr std::size_t kSuperblockSize = 96;
constexpr UInt32 kMagic = 0x73717368;  // "hsqs"
constexpr UInt16 kMajorVersion = 4;

// The size is stored twice, as a number and as its log, and both must agree: 131072 goes with 17.
// Testing blockLog < 32 first keeps the shift defined.
bool validBlockSize(UInt32 blockSize, UInt16 blockLog) {
    return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize && blockLog < 32 &&
           (UInt32{1} << blockLog) == blockSize;
}

// The inode table comes first, the directory table after it; the fragment
// table, when there is one, after both. Nothing lies past the used bytes.
bool tablesFit(const Superblock& superblock, UInt64 imageSize) {
    if (superblock.bytesUsed > imageSize || superblock.bytesUsed < kSuperblockSize) {
        return false;
    }
    // Both comparisons are strict, so neither the inode table nor the directory table can start at
    // the end of the used bytes.
    if (superblock.inodeTable < kSuperblockSize || superblock.inodeTable >= superblock.directoryTable ||
        superblock.directoryTable >= superblock.bytesUsed) {
        return false;
    }
    if (superblock.fragmentTable == kNoTable) {
        return superblock.fragmentCount == 0;
    }
    return superblock.fragmentTable >= superblock.directoryTable && superblock.fragmentTable < superblock.bytesUsed;
}

}  // namespace

HRESULT readSuperblock(BoundedReader& reader, Superblock& superblock) {
    Byte raw[kSuperblockSize];
    if (const HRESULT read = reader.readAt(0, raw, sizeof(raw)); read != S_OK) {
        return read;
    }
    if (le32(raw) != kMagic || le16(raw + 28) != kMajorVersion || le16(raw + 30) != 0) {
        return S_FALSE;
    }
    superblock.inodeCount = le32(raw + 4);
    superblock.blockSize = le32(raw + 12);
    superblock.fragmentCount = le32(raw + 16);
    superblock.compressor = le16(raw + 20);
    superblock.flags = le16(raw + 24);
    superblock.rootInode = le64(raw + 32);
    superblock.bytesUsed = le64(raw + 40);
    superblock.inodeTable = le64(raw + 64);
    superblock.directoryTable = le64(raw + 72);
    superblock.fragmentTable = le64(raw + 80);
    if (!validBlockSize(superblock.blockSize, le16(raw + 22)) || !tablesFit(superblock, reader.size())) {
        return S_FALSE;
    }
    return S_OK;
}

}  // namespace enginelib::squashfs
