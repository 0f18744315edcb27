/*
 * Collects the named entries of a directory, either from the inode itself or block by block
 * through forEachRun. Both paths end in parseDirectoryBlock, which walks the records by their
 * stated lengths; blocks from the image first pass a checksum test when they carry one. Entries
 * are appended as they are found, so after a failure the caller's vector may hold part of the
 * directory.
 */
#include "enginelib/formats/ext/ext_directory.h"

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/ext/ext_checksum.h"
#include "enginelib/formats/ext/ext_block_map.h"

namespace enginelib::ext {
namespace {

constexpr std::size_t kRecordHeader = 8;
constexpr UInt32 kLargestBlock = 65536;
// An inline directory's i_block starts with its parent's inode number.
constexpr std::size_t kInlineParentBytes = 4;

// 64 KiB blocks cannot state their own length in 16 bits: 0 and 65535
// stand for the whole block.
std::size_t recordLength(const Volume& volume, UInt16 stored) {
    // With smaller blocks a stored 0 stays 0, which parseDirectoryBlock refuses as shorter than a
    // header, so its loop always advances.
    if (volume.blockSize == kLargestBlock && (stored == 0 || stored == 0xFFFF)) {
        return kLargestBlock;
    }
    return stored;
}

HRESULT readInlineDirectory(const Volume& volume, const Inode& inode, std::vector<DirectoryEntry>& entries) {
    const std::string data = inlineData(inode);
    // inlineData never returns more than inode.size bytes, so a shorter result means that part of
    // the directory is absent.
    if (inode.inlineDamaged || data.size() < kInlineParentBytes || data.size() < inode.size) {
        return S_FALSE;
    }
    const auto* bytes = reinterpret_cast<const Byte*>(data.data());
    // The inode's block area and the attribute tail are separate record lists, and no record may
    // cross from one to the other. With a 60-byte area, 100 bytes of data parse as 56 and 40. An
    // empty tail passes, as zero bytes hold zero records.
    const std::size_t blockPart = std::min(data.size(), kInlineBlockBytes);
    if (!parseDirectoryBlock(volume, bytes + kInlineParentBytes, blockPart - kInlineParentBytes, entries) ||
        !parseDirectoryBlock(volume, bytes + blockPart, data.size() - blockPart, entries)) {
        return S_FALSE;
    }
    return S_OK;
}

// A leaf block under metadata_csum ends in a record of inode 0 and length
// 12 holding the checksum of what comes before it. Blocks without one (an
// htree's index nodes, which checksum otherwise) are not checked here.
bool blockChecksumMatches(const Inode& inode, const std::vector<Byte>& block) {
    constexpr std::size_t kTail = 12;
    constexpr Byte kTailType = 0xDE;
    if (!inode.checksumSeed || block.size() < kTail) {
        return true;
    }
    const Byte* tail = block.data() + block.size() - kTail;
    if (le32(tail) != 0 || le16(tail + 4) != kTail || tail[6] != 0 || tail[7] != kTailType) {
        return true;
    }
    // In a 4096-byte block the sum covers the first 4084 bytes and is stored at offset 4092.
    return crc32c(*inode.checksumSeed, block.data(), block.size() - kTail) == le32(tail + 8);
}

}  // namespace

bool parseDirectoryBlock(const Volume& volume, const Byte* data, std::size_t size,
                         std::vector<DirectoryEntry>& entries) {
    std::size_t position = 0;
    while (position + kRecordHeader <= size) {
        const Byte* record = data + position;
        const std::size_t length = recordLength(volume, le16(record + 4));
        // When entries have a type, byte 7 holds it and the name length is byte 6 alone; otherwise
        // both bytes form the length.
        const std::size_t nameLength = volume.entriesHaveType ? record[6] : le16(record + 6);
        // The length is checked against the room left before the name is touched. A 16-byte record
        // can hold a name of 8 bytes, but not of 9, as 8 + 9 is 17.
        if (length < kRecordHeader || length % 4 != 0 || length > size - position ||
            kRecordHeader + nameLength > length) {
            return false;
        }
        const UInt32 inode = le32(record);
        if (inode != 0 && nameLength != 0) {
            entries.push_back({inode, std::string(reinterpret_cast<const char*>(record + kRecordHeader), nameLength)});
        }
        position += length;
    }
    // The records must fill the area exactly; 1 to 7 bytes left over end the loop and count as
    // damage.
    return position == size;
}

HRESULT readDirectory(const Volume& volume, BoundedReader& reader, const Inode& inode,
                      std::vector<DirectoryEntry>& entries) {
    if (inode.has(kFlagInlineData)) {
        return readInlineDirectory(volume, inode, entries);
    }
    std::vector<Byte> block(volume.blockSize);
    HRESULT failure = S_OK;
    // Rounded up without a sum that could overflow: 5000 bytes in 4096-byte blocks make 2.
    const UInt64 blocks = inode.size / volume.blockSize + (inode.size % volume.blockSize != 0 ? 1 : 0);
    const ItemOutcome walked = forEachRun(volume, reader, inode, blocks, [&](const BlockRun& run) {
        if (!run.initialized) {
            return ItemOutcome::ok();  // never written: no entries
        }
        for (UInt64 i = 0; i < run.count; ++i) {
            const HRESULT status = reader.readAt(volume.byteOffset(run.physical + i), block.data(), block.size());
            if (status != S_OK) {
                // The sink can only return an outcome, so the read's own status is kept here for
                // after the walk.
                failure = status;
                return ItemOutcome::of(engine::kDataError);
            }
            if (!blockChecksumMatches(inode, block) ||
                !parseDirectoryBlock(volume, block.data(), block.size(), entries)) {
                return ItemOutcome::of(engine::kDataError);
            }
        }
        return ItemOutcome::ok();
    });
    if (walked.failure() != S_OK) {
        return walked.failure();
    }
    // A read that gave S_FALSE is treated as damage and falls through to the last line.
    if (failure != S_OK && failure != S_FALSE) {
        return failure;
    }
    return walked.isOk() ? S_OK : S_FALSE;
}

}  // namespace enginelib::ext
