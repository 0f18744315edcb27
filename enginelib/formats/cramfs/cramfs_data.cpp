#include "enginelib/formats/cramfs/cramfs_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace enginelib::cramfs {
namespace {

constexpr std::size_t kPointerSize = 4;
// The page sizes of the machines images are made for, the usual first.
constexpr std::array<UInt32, 6> kBlockSizes{4096, 16384, 65536, 8192, 32768, 2048};
// zlib's worst case for a block that does not compress, with room to spare.
UInt64 maxCompressedSize(UInt32 blockSize) { return UInt64{blockSize} + blockSize / 8 + 64; }

UInt64 blockCount(UInt32 size, UInt32 blockSize) { return (UInt64{size} + blockSize - 1) / blockSize; }

// Inflates one zlib stream that must give exactly `expected` bytes.
bool inflateBlock(const std::vector<Byte>& packed, std::vector<Byte>& block, std::size_t expected) {
    block.resize(expected);
    uLongf produced = static_cast<uLongf>(expected);
    uLong consumed = static_cast<uLong>(packed.size());
    // A stream that would give more than `expected` stops with Z_BUF_ERROR.
    return uncompress2(block.data(), &produced, packed.data(), &consumed) == Z_OK && produced == expected &&
           consumed == packed.size();
}

}  // namespace

ItemOutcome decodeData(BoundedReader& image, const DataLayout& layout, const Inode& inode, const BlockSink& sink) {
    const UInt64 blocks = blockCount(inode.size, layout.blockSize);
    std::vector<Byte> pointers;
    std::vector<Byte> packed;
    std::vector<Byte> block;
    // The pointer array is at most 4 bytes a block of a 16 MiB file.
    pointers.resize(blocks * kPointerSize);
    HRESULT read = image.readAt(inode.dataOffset, pointers.data(), pointers.size());
    if (read != S_OK) {
        return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
    }
    UInt64 start = inode.dataOffset + pointers.size();
    UInt64 left = inode.size;
    for (UInt64 index = 0; index < blocks; ++index) {
        const UInt64 end = word(pointers.data() + index * kPointerSize, layout.bigEndian);
        const std::size_t expected = static_cast<std::size_t>(std::min<UInt64>(left, layout.blockSize));
        if (end < start || end - start > maxCompressedSize(layout.blockSize)) {
            return ItemOutcome::of(engine::kDataError);
        }
        if (end == start) {
            block.assign(expected, 0);  // a hole
        } else {
            packed.resize(static_cast<std::size_t>(end - start));
            read = image.readAt(start, packed.data(), packed.size());
            if (read != S_OK) {
                return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
            }
            if (!inflateBlock(packed, block, expected)) {
                return ItemOutcome::of(engine::kDataError);
            }
        }
        if (const HRESULT taken = sink(block.data(), block.size()); taken != S_OK) {
            return ItemOutcome::streamFailure(taken);
        }
        start = end;
        left -= expected;
    }
    return ItemOutcome::ok();
}

std::optional<UInt32> findBlockSize(BoundedReader& image, bool bigEndian, const Inode& inode) {
    for (const UInt32 blockSize : kBlockSizes) {
        // Only the first block is tried: it is enough to tell the sizes
        // apart, as its stream starts where the pointer array ends.
        const UInt64 pointerBytes = blockCount(inode.size, blockSize) * kPointerSize;
        std::array<Byte, kPointerSize> pointer{};
        if (image.readAt(inode.dataOffset, pointer.data(), pointer.size()) != S_OK) {
            return std::nullopt;
        }
        const UInt64 firstEnd = word(pointer.data(), bigEndian);
        const UInt64 firstStart = inode.dataOffset + pointerBytes;
        if (firstEnd <= firstStart || firstEnd - firstStart > maxCompressedSize(blockSize)) {
            continue;
        }
        std::vector<Byte> packed(static_cast<std::size_t>(firstEnd - firstStart));
        std::vector<Byte> block;
        if (image.readAt(firstStart, packed.data(), packed.size()) == S_OK &&
            inflateBlock(packed, block, std::min(inode.size, blockSize))) {
            return blockSize;
        }
    }
    return std::nullopt;
}

}  // namespace enginelib::cramfs
