/*
 * Finds a fragment block by its index in two steps. open loads the plain array of 64-bit offsets,
 * one for each metadata block of entries, and lookUp picks the metadata block by division, reads
 * one entry through the caller's MetadataReader and checks it. Before open succeeds, or when the
 * image has no fragments, the count is zero and lookUp gives S_FALSE.
 */
#include "enginelib/formats/squashfs/squashfs_fragments.h"

#include "enginelib/core/byte_order.h"

namespace enginelib::squashfs {
namespace {

constexpr std::size_t kEntrySize = 16;  // start, size word, unused
constexpr std::size_t kEntriesPerBlock = kMetadataBlockSize / kEntrySize;

}  // namespace

HRESULT FragmentTable::open(BoundedReader& reader, const Superblock& superblock) {
    m_blocks.clear();
    m_count = 0;
    if (superblock.fragmentTable == kNoTable || superblock.fragmentCount == 0) {
        return S_OK;
    }
    // Rounds up, so 513 fragments need two blocks of 512 entries; the sum is made in 64 bits so
    // that a count near the 32-bit limit cannot wrap.
    const UInt64 blockCount = (UInt64{superblock.fragmentCount} + kEntriesPerBlock - 1) / kEntriesPerBlock;
    if (blockCount * 8 > superblock.bytesUsed - superblock.fragmentTable) {
        return S_FALSE;
    }
    std::vector<Byte> raw(blockCount * 8);
    if (const HRESULT read = reader.readAt(superblock.fragmentTable, raw.data(), raw.size()); read != S_OK) {
        return read;
    }
    m_blocks.resize(blockCount);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        m_blocks[i] = le64(raw.data() + i * 8);
    }
    // Set last, so a failed open leaves a count of zero.
    m_count = superblock.fragmentCount;
    return S_OK;
}

HRESULT FragmentTable::lookUp(MetadataReader& metadata, const Superblock& superblock, UInt32 index,
                              FragmentBlock& block) const {
    if (index >= m_count) {
        return S_FALSE;
    }
    // Index 1000 is entry 488 of the second block, at byte 7808.
    MetadataPosition position{m_blocks[index / kEntriesPerBlock], (index % kEntriesPerBlock) * kEntrySize,
                              superblock.bytesUsed};
    Byte raw[kEntrySize];
    if (const HRESULT read = metadata.read(position, raw, sizeof(raw)); read != S_OK) {
        return read;
    }
    block.start = le64(raw);
    block.sizeWord = le32(raw + 8);
    const UInt32 size = block.sizeWord & kBlockSizeMask;
    const bool fits = size != 0 && size <= superblock.blockSize && block.start <= superblock.bytesUsed &&
                      size <= superblock.bytesUsed - block.start;
    return fits ? S_OK : S_FALSE;
}

}  // namespace enginelib::squashfs
