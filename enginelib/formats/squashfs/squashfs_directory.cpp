/*
 * Reads a directory's listing from the directory table into names with inode references. A listing
 * is a series of runs, each a header and its entries, read through one advancing metadata position
 * while take counts down the listing's stated size. Malformed data gives S_FALSE and a failed
 * metadata read is passed on; entries added before that stay in the vector.
 */
#include "enginelib/formats/squashfs/squashfs_directory.h"

#include "enginelib/core/byte_order.h"

namespace enginelib::squashfs {
namespace {

constexpr std::size_t kHeaderSize = 12;  // entry count - 1, inode block, first inode number
constexpr std::size_t kEntrySize = 8;    // offset in block, inode number delta, type, name size - 1
constexpr UInt32 kMaxEntriesPerHeader = 256;
// A listing's stated size counts the "." and ".." it does not store.
constexpr UInt32 kImpliedEntriesSize = 3;

// Takes `count` bytes from what is left of the listing.
bool take(UInt64& remaining, std::size_t count) {
    if (remaining < count) {
        return false;
    }
    remaining -= count;
    return true;
}

}  // namespace

HRESULT readDirectory(MetadataReader& metadata, const Superblock& superblock, const Inode& directory,
                      std::size_t& budget, std::vector<DirectoryEntry>& entries) {
    // This also keeps the subtraction below from wrapping.
    if (directory.listingSize <= kImpliedEntriesSize) {
        return S_OK;
    }
    if (directory.listingBlock >= superblock.bytesUsed - superblock.directoryTable) {
        return S_FALSE;
    }
    MetadataPosition position{superblock.directoryTable + directory.listingBlock, directory.listingOffset,
                              superblock.bytesUsed};
    UInt64 remaining = directory.listingSize - kImpliedEntriesSize;
    while (remaining > 0) {
        Byte header[kHeaderSize];
        if (!take(remaining, sizeof(header))) {
            return S_FALSE;
        }
        if (const HRESULT read = metadata.read(position, header, sizeof(header)); read != S_OK) {
            return read;
        }
        const UInt32 count = le32(header) + UInt32{1};
        const UInt64 inodeBlock = le32(header + 4);
        // The stored count is one less than the real one, so 0xFFFFFFFF wraps to 0 and needs its
        // own test.
        if (count == 0 || count > kMaxEntriesPerHeader) {
            return S_FALSE;
        }
        for (UInt32 i = 0; i < count; ++i) {
            Byte raw[kEntrySize];
            // The budget is the caller's own counter, so passing the same one to several calls
            // limits their entries together.
            if (budget == 0 || !take(remaining, sizeof(raw))) {
                return S_FALSE;
            }
            --budget;
            if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
                return read;
            }
            const std::size_t nameSize = le16(raw + 6) + std::size_t{1};
            DirectoryEntry entry;
            // The block goes above the 16-bit offset: block 0x20 and offset 0x48 give 0x200048.
            entry.inodeReference = inodeBlock << 16 | le16(raw);
            entry.name.resize(nameSize);
            // The name must fit in the rest of the listing before it is read.
            if (!take(remaining, nameSize)) {
                return S_FALSE;
            }
            if (const HRESULT read = metadata.read(position, entry.name.data(), nameSize); read != S_OK) {
                return read;
            }
            entries.push_back(std::move(entry));
        }
    }
    return S_OK;
}

}  // namespace enginelib::squashfs
