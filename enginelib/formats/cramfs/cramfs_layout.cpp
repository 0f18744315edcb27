/*
 * Decodes the superblock and inodes of a CramFS image in either byte order. readSuperblock checks
 * the text signature, finds the byte order from the magic, and uses it for the flags and the root
 * inode. The order is then passed back in with each word or inode, since nothing is kept here
 * between calls.
 */
#include "enginelib/formats/cramfs/cramfs_layout.h"

#include <array>
#include <cstring>
#include <sys/stat.h>

#include "enginelib/core/byte_order.h"

namespace enginelib::cramfs {
namespace {

constexpr UInt32 kMagic = 0x28CD3D45;
constexpr std::size_t kSignatureOffset = 16;
constexpr char kSignature[] = "Compressed ROMFS";

// Each field's width; the first field of a word takes its low bits in a
// little-endian image and its high bits in a big-endian one.
constexpr int kModeBits = 16;
constexpr int kSizeBits = 24;
constexpr int kNameLengthBits = 6;

// `bits` must be from 1 to 31, as a shift by 32 is undefined. For a 24-bit field, 0x01000010 gives
// 0x000010 in a little-endian image and 0x010000 in a big-endian one.
UInt32 firstField(UInt32 value, int bits, bool bigEndian) {
    return bigEndian ? value >> (32 - bits) : value & ((UInt32{1} << bits) - 1);
}

UInt32 secondField(UInt32 value, int firstBits, bool bigEndian) {
    return bigEndian ? value & ((UInt32{1} << (32 - firstBits)) - 1) : value >> firstBits;
}

}  // namespace

UInt32 word(const Byte* bytes, bool bigEndian) { return bigEndian ? be32(bytes) : le32(bytes); }

Inode decodeInode(const Byte* bytes, bool bigEndian) {
    const UInt32 modeWord = word(bytes, bigEndian);
    const UInt32 sizeWord = word(bytes + 4, bigEndian);
    const UInt32 placeWord = word(bytes + 8, bigEndian);
    Inode inode;
    inode.mode = firstField(modeWord, kModeBits, bigEndian);
    inode.size = firstField(sizeWord, kSizeBits, bigEndian);
    // Both the name's length and the offset count 4-byte units.
    inode.nameLength = firstField(placeWord, kNameLengthBits, bigEndian) * 4;
    inode.dataOffset = UInt64{secondField(placeWord, kNameLengthBits, bigEndian)} * 4;
    return inode;
}

HRESULT readSuperblock(BoundedReader& image, Superblock& superblock) {
    std::array<Byte, kSuperblockSize> bytes{};
    const HRESULT read = image.readAt(0, bytes.data(), bytes.size());
    if (read != S_OK) {
        return read;
    }
    if (std::memcmp(bytes.data() + kSignatureOffset, kSignature, sizeof kSignature - 1) != 0) {
        return S_FALSE;
    }
    // The signature is text and reads the same in both orders; only the magic tells them apart, so
    // it must match before any word is decoded.
    if (le32(bytes.data()) == kMagic) {
        superblock.bigEndian = false;
    } else if (be32(bytes.data()) == kMagic) {
        superblock.bigEndian = true;
    } else {
        return S_FALSE;
    }
    superblock.flags = word(bytes.data() + 8, superblock.bigEndian);
    superblock.root = decodeInode(bytes.data() + kRootInodeOffset, superblock.bigEndian);
    return S_ISDIR(superblock.root.mode) ? S_OK : S_FALSE;
}

}  // namespace enginelib::cramfs
