/*
 * Decodes one inode from its 64-bit reference. readInode reads the header that all types share,
 * maps the type number to a kind, and hands the same MetadataPosition to the helper for that kind.
 * Each read advances the position, so the helpers depend on the header having been consumed first.
 * A file's list of block sizes is not read here: only the position where it starts is kept, for
 * the data decoder to follow later.
 */
#include "enginelib/formats/squashfs/squashfs_inodes.h"

#include "enginelib/core/byte_order.h"

namespace enginelib::squashfs {
namespace {

constexpr std::size_t kCommonHeaderSize = 16;
// No system allows a link target longer than this.
constexpr UInt32 kMaxTargetSize = 64 * 1024;

// The Unix file type bits in octal, to be joined with the permission bits in Inode::mode.
constexpr UInt32 kTypeDirectory = 0040000;
constexpr UInt32 kTypeFile = 0100000;
constexpr UInt32 kTypeSymlink = 0120000;
constexpr UInt32 kTypeBlockDevice = 0060000;
constexpr UInt32 kTypeCharDevice = 0020000;
constexpr UInt32 kTypeFifo = 0010000;
constexpr UInt32 kTypeSocket = 0140000;

// What a stored type number stands for: the kind, which of the two layouts follows the header, and
// the mode's type bits.
struct InodeType {
    InodeKind kind;
    bool extended;
    UInt32 modeType;
};

// Types 1..7 are the basic forms, 8..14 the extended ones, in the same order.
bool inodeTypeOf(UInt16 type, InodeType& out) {
    static constexpr InodeKind kKinds[] = {InodeKind::kDirectory,   InodeKind::kFile,       InodeKind::kSymlink,
                                           InodeKind::kBlockDevice, InodeKind::kCharDevice, InodeKind::kFifo,
                                           InodeKind::kSocket};
    static constexpr UInt32 kModeTypes[] = {kTypeDirectory,  kTypeFile, kTypeSymlink, kTypeBlockDevice,
                                            kTypeCharDevice, kTypeFifo, kTypeSocket};
    // Other numbers must be refused here, because the modulo below would turn them into some valid
    // kind.
    if (type < 1 || type > 14) {
        return false;
    }
    // Type 9 gives index 1, an extended file; type 14 gives index 6, an extended socket.
    const unsigned index = (type - 1u) % 7u;
    out = InodeType{kKinds[index], type > 7, kModeTypes[index]};
    return true;
}

// Both layouts fill the same three listing fields, but in a different order, and the size is 16
// bits wide in the basic form and 32 in the extended one.
HRESULT readDirectory(MetadataReader& metadata, MetadataPosition& position, bool extended, Inode& inode) {
    if (!extended) {
        Byte raw[16];  // block, links, size (16 bits), offset, parent
        if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
            return read;
        }
        inode.listingBlock = le32(raw);
        inode.listingSize = le16(raw + 8);
        inode.listingOffset = le16(raw + 10);
        return S_OK;
    }
    Byte raw[24];  // links, size, block, parent, index count, offset, xattr
    if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
        return read;
    }
    inode.listingSize = le32(raw + 4);
    inode.listingBlock = le32(raw + 8);
    inode.listingOffset = le16(raw + 18);
    return S_OK;  // the index only speeds up lookups by name
}

HRESULT readFile(MetadataReader& metadata, MetadataPosition& position, bool extended, Inode& inode) {
    if (!extended) {
        Byte raw[16];  // blocks start, fragment, offset in it, size (32 bits)
        if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
            return read;
        }
        // The basic form holds a 32-bit start and size, so a file of 4 GiB or more, or one
        // starting that far into the image, needs the extended form.
        inode.blocksStart = le32(raw);
        inode.fragment = le32(raw + 4);
        inode.fragmentOffset = le32(raw + 8);
        inode.fileSize = le32(raw + 12);
    } else {
        Byte raw[40];  // blocks start, size, sparse bytes, links, fragment, offset, xattr
        if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
            return read;
        }
        inode.blocksStart = le64(raw);
        inode.fileSize = le64(raw + 8);
        inode.fragment = le32(raw + 28);
        inode.fragmentOffset = le32(raw + 32);
    }
    // The read left the position just past the fixed fields, which is where the block sizes begin.
    inode.blockSizes = position;
    return S_OK;
}

HRESULT readSymlink(MetadataReader& metadata, MetadataPosition& position, Inode& inode) {
    Byte raw[8];  // links, target size
    if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
        return read;
    }
    const UInt32 targetSize = le32(raw + 4);
    // The limit is applied before the resize, so a damaged size cannot ask for up to 4 GiB.
    if (targetSize > kMaxTargetSize) {
        return S_FALSE;
    }
    inode.target.resize(targetSize);
    return metadata.read(position, inode.target.data(), targetSize);
}

}  // namespace

// A file of 300000 bytes with 131072-byte blocks has three blocks without a fragment and two with
// one; an empty file has none. The block size must not be zero.
UInt64 blockCountOf(const Inode& file, UInt32 blockSize) {
    const UInt64 full = file.fileSize / blockSize;
    const bool partial = file.fileSize % blockSize != 0;
    return full + (partial && file.fragment == kNoFragment ? 1 : 0);
}

HRESULT readInode(MetadataReader& metadata, const Superblock& superblock, UInt64 reference, Inode& inode) {
    // Reference 0x1F400020 means the block 8000 bytes into the inode table, and byte 32 of it once
    // decoded.
    const UInt64 block = reference >> 16;
    const std::size_t offset = reference & 0xFFFF;
    if (block >= superblock.directoryTable - superblock.inodeTable || offset >= kMetadataBlockSize) {
        return S_FALSE;
    }
    // The directory table's start serves as the end of the inode table, so a chain of inode blocks
    // cannot run on into directory data.
    MetadataPosition position{superblock.inodeTable + block, offset, superblock.directoryTable};
    Byte header[kCommonHeaderSize];  // type, permissions, uid, gid, mtime, number
    if (const HRESULT read = metadata.read(position, header, sizeof(header)); read != S_OK) {
        return read;
    }
    InodeType type{};
    if (!inodeTypeOf(le16(header), type)) {
        return S_FALSE;
    }
    // Clears whatever the caller's inode held, so fields of another kind keep their defaults.
    inode = Inode{};
    inode.kind = type.kind;
    // The type bits come from the inode's type number and only the low 12 bits from the stored
    // permissions, so mode and kind agree.
    inode.mode = type.modeType | (le16(header + 2) & 07777u);
    inode.mtime = le32(header + 8);
    switch (type.kind) {
        case InodeKind::kDirectory:
            return readDirectory(metadata, position, type.extended, inode);
        case InodeKind::kFile:
            return readFile(metadata, position, type.extended, inode);
        case InodeKind::kSymlink:
            return readSymlink(metadata, position, inode);
        default:
            return S_OK;  // devices, FIFOs and sockets carry no data
    }
}

}  // namespace enginelib::squashfs
