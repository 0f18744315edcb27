#include "enginelib/formats/ext/ext_block_map.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/ext/ext_checksum.h"

namespace enginelib::ext {
namespace {

constexpr UInt16 kExtentMagic = 0xF30A;
constexpr std::size_t kExtentEntrySize = 12;
constexpr UInt16 kMaxExtentDepth = 5;
constexpr UInt32 kUninitializedLength = 32768;
constexpr int kDirectPointers = 12;

ItemOutcome fromRead(HRESULT status) {
    return status == S_FALSE ? ItemOutcome::of(engine::kDataError) : ItemOutcome::streamFailure(status);
}

// Checks each run against the image and the order before passing it on,
// merges runs that continue one another (a block map's blocks come one by
// one), and counts the mapped blocks: a map that claims more blocks than
// the image has is forged, however it loops.
class RunChecker {
public:
    RunChecker(const Volume& volume, UInt64 blockLimit, const RunSink& sink)
        : m_volume(volume), m_blockLimit(blockLimit), m_sink(sink) {}

    bool full() const { return m_nextLogical >= m_blockLimit; }

    ItemOutcome add(BlockRun run) {
        if (run.count == 0) {
            return ItemOutcome::ok();
        }
        if (run.logical < m_nextLogical) {
            return ItemOutcome::of(engine::kDataError);
        }
        // Blocks allocated beyond the size (preallocated, never read) need
        // not even lie on the image.
        if (run.logical >= m_blockLimit) {
            m_nextLogical = m_blockLimit;
            return ItemOutcome::ok();
        }
        run.count = std::min(run.count, m_blockLimit - run.logical);
        if (!m_volume.holdsBlocks(run.physical, run.count) || (m_mapped += run.count) > m_volume.imageBlocks) {
            return ItemOutcome::of(engine::kDataError);
        }
        m_nextLogical = run.logical + run.count;
        if (continues(run)) {
            m_pending.count += run.count;
            return ItemOutcome::ok();
        }
        ItemOutcome passed = flush();
        m_pending = run;
        return passed;
    }

    ItemOutcome flush() {
        if (m_pending.count == 0) {
            return ItemOutcome::ok();
        }
        const BlockRun run = m_pending;
        m_pending = BlockRun{};
        return m_sink(run);
    }

private:
    bool continues(const BlockRun& run) const {
        return m_pending.count != 0 && m_pending.initialized == run.initialized &&
               m_pending.logical + m_pending.count == run.logical &&
               m_pending.physical + m_pending.count == run.physical;
    }

    const Volume& m_volume;
    const UInt64 m_blockLimit;
    const RunSink& m_sink;
    BlockRun m_pending;
    UInt64 m_nextLogical = 0;
    UInt64 m_mapped = 0;
};

class ExtentWalk {
public:
    ExtentWalk(const Volume& volume, BoundedReader& reader, const Inode& inode, RunChecker& runs)
        : m_volume(volume), m_reader(reader), m_inode(inode), m_runs(runs) {}

    // One node: the root in i_block, or a block of the tree. Each level's
    // depth must be one less than its parent's, so the walk ends.
    ItemOutcome node(const Byte* data, std::size_t size, std::optional<UInt16> expectedDepth) {
        if (size < kExtentEntrySize || le16(data) != kExtentMagic) {
            return ItemOutcome::of(engine::kDataError);
        }
        const UInt16 entries = le16(data + 2);
        const UInt16 depth = le16(data + 6);
        if (depth > kMaxExtentDepth || (expectedDepth && depth != *expectedDepth) ||
            entries > (size - kExtentEntrySize) / kExtentEntrySize) {
            return ItemOutcome::of(engine::kDataError);
        }
        for (UInt16 i = 0; i < entries && !m_runs.full(); ++i) {
            const Byte* entry = data + kExtentEntrySize * (1 + static_cast<std::size_t>(i));
            const ItemOutcome outcome = depth == 0 ? leaf(entry) : index(entry, depth);
            if (!outcome.isOk()) {
                return outcome;
            }
        }
        return ItemOutcome::ok();
    }

private:
    ItemOutcome leaf(const Byte* entry) {
        BlockRun run;
        run.logical = le32(entry);
        UInt32 length = le16(entry + 4);
        if (length > kUninitializedLength) {
            length -= kUninitializedLength;
            run.initialized = false;
        }
        run.count = length;
        run.physical = le32(entry + 8) | static_cast<UInt64>(le16(entry + 6)) << 32;
        return m_runs.add(run);
    }

    ItemOutcome index(const Byte* entry, UInt16 depth) {
        const UInt64 child = le32(entry + 4) | static_cast<UInt64>(le16(entry + 8)) << 32;
        // Every node read is a block of the image: a tree that reads more
        // nodes than that shares or loops.
        if (!m_volume.holdsBlocks(child, 1) || ++m_nodesRead > m_volume.imageBlocks) {
            return ItemOutcome::of(engine::kDataError);
        }
        std::vector<Byte> block(m_volume.blockSize);
        if (const HRESULT status = m_reader.readAt(m_volume.byteOffset(child), block.data(), block.size());
            status != S_OK) {
            return fromRead(status);
        }
        if (!checksumMatches(block)) {
            return ItemOutcome::of(engine::kDataError);
        }
        return node(block.data(), block.size(), static_cast<UInt16>(depth - 1));
    }

    // A tree block's checksum follows the room for its entries.
    bool checksumMatches(const std::vector<Byte>& block) const {
        if (!m_inode.checksumSeed || le16(block.data()) != kExtentMagic) {
            return true;
        }
        const std::size_t tail = kExtentEntrySize * (1 + static_cast<std::size_t>(le16(block.data() + 4)));
        if (tail + 4 > block.size()) {
            return false;
        }
        return crc32c(*m_inode.checksumSeed, block.data(), tail) == le32(block.data() + tail);
    }

    const Volume& m_volume;
    BoundedReader& m_reader;
    const Inode& m_inode;
    RunChecker& m_runs;
    UInt64 m_nodesRead = 0;
};

class IndirectWalk {
public:
    IndirectWalk(const Volume& volume, BoundedReader& reader, RunChecker& runs)
        : m_volume(volume), m_reader(reader), m_runs(runs), m_perBlock(volume.blockSize / 4) {}

    ItemOutcome walk(const Byte* pointers) {
        UInt64 logical = 0;
        for (int i = 0; i < kDirectPointers && !m_runs.full(); ++i, ++logical) {
            if (const ItemOutcome outcome = pointer(le32(pointers + 4 * i), logical, 0); !outcome.isOk()) {
                return outcome;
            }
        }
        UInt64 span = 1;
        for (int level = 1; level <= 3 && !m_runs.full(); ++level) {
            span *= m_perBlock;
            if (const ItemOutcome outcome = pointer(le32(pointers + 4 * (kDirectPointers + level - 1)), logical, level);
                !outcome.isOk()) {
                return outcome;
            }
            logical += span;
        }
        return ItemOutcome::ok();
    }

private:
    // The block `block` maps logical block `logical` on (level 0: it is the
    // data block itself; level n: it holds pointers n levels above data).
    ItemOutcome pointer(UInt32 block, UInt64 logical, int level) {
        if (block == 0) {
            return ItemOutcome::ok();  // a hole, however large
        }
        if (level == 0) {
            return m_runs.add(BlockRun{logical, block, 1, true});
        }
        // Pointer blocks shared between levels would make the walk read the
        // same blocks over and over: no real map reads more than the image.
        if (!m_volume.holdsBlocks(block, 1) || ++m_blocksRead > m_volume.imageBlocks) {
            return ItemOutcome::of(engine::kDataError);
        }
        std::vector<Byte> pointers(m_volume.blockSize);
        if (const HRESULT status = m_reader.readAt(m_volume.byteOffset(block), pointers.data(), pointers.size());
            status != S_OK) {
            return fromRead(status);
        }
        UInt64 span = 1;
        for (int i = 1; i < level; ++i) {
            span *= m_perBlock;
        }
        for (UInt32 i = 0; i < m_perBlock && !m_runs.full(); ++i) {
            if (const ItemOutcome outcome = pointer(le32(pointers.data() + 4 * i), logical + i * span, level - 1);
                !outcome.isOk()) {
                return outcome;
            }
        }
        return ItemOutcome::ok();
    }

    const Volume& m_volume;
    BoundedReader& m_reader;
    RunChecker& m_runs;
    const UInt32 m_perBlock;
    UInt64 m_blocksRead = 0;
};

}  // namespace

UInt64 largestMappedSize(const Volume& volume, const Inode& inode) {
    if (inode.has(kFlagExtents) || inode.has(kFlagInlineData)) {
        return (UInt64{1} << 32) * volume.blockSize;
    }
    const UInt64 perBlock = volume.blockSize / 4;
    return (kDirectPointers + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock) * volume.blockSize;
}

ItemOutcome forEachRun(const Volume& volume, BoundedReader& reader, const Inode& inode, UInt64 blockLimit,
                       const RunSink& sink) {
    RunChecker runs(volume, blockLimit, sink);
    ItemOutcome walked = ItemOutcome::ok();
    if (inode.has(kFlagExtents)) {
        ExtentWalk extents(volume, reader, inode, runs);
        walked = extents.node(inode.blockField.data(), inode.blockField.size(), std::nullopt);
    } else {
        IndirectWalk pointers(volume, reader, runs);
        walked = pointers.walk(inode.blockField.data());
    }
    return walked.isOk() ? runs.flush() : walked;
}

}  // namespace enginelib::ext
