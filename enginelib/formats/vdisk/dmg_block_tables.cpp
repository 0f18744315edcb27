/*
 * Turns the partitions' tables into one sorted list of chunks placed in disk and file bytes. Each
 * table's header is checked first, then its entries are converted from partition sectors and fork
 * offsets and appended to the shared map. Sorting, the overlap check and the removal of zero fills
 * wait until every table is in, because they need the chunks of all partitions together. One bad
 * table or entry rejects the whole map.
 */
#include "enginelib/formats/vdisk/dmg_block_tables.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/dmg_chunk_codecs.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {
namespace {

// All fields are big-endian.
constexpr UInt64 kSector = 512;
// Sector numbers held to this bound can be multiplied by kSector without overflow.
constexpr UInt64 kMaxSectors = kMaxDiskSize / kSector;
constexpr std::size_t kTableHeaderSize = 204;
constexpr std::size_t kChunkEntrySize = 40;
constexpr UInt32 kTableVersion = 1;

struct TableHeader {
    UInt64 firstSector;
    UInt64 sectorCount;
    UInt64 dataOffset;
    UInt32 chunkCount;
};

bool readTableHeader(const BlockTableBlob& table, TableHeader& header) {
    if (table.size() < kTableHeaderSize || std::memcmp(table.data(), "mish", 4) != 0 ||
        be32(table.data() + 4) != kTableVersion) {
        return false;
    }
    header = {be64(table.data() + 8), be64(table.data() + 16), be64(table.data() + 24), be32(table.data() + 200)};
    // Subtracting from the limit keeps a huge sectorCount from wrapping the sum. The entries must
    // fit behind the header: a table of 284 bytes has room for (284 - 204) / 40 = 2 chunks, so a
    // count of 3 is refused.
    return header.firstSector <= kMaxSectors && header.sectorCount <= kMaxSectors - header.firstSector &&
           header.chunkCount <= (table.size() - kTableHeaderSize) / kChunkEntrySize;
}

// The data fork holds `length` bytes at `offset` past `base`.
bool inDataFork(const DmgTrailer& trailer, UInt64 base, UInt64 offset, UInt64 length) {
    // Each test makes the next subtraction valid. With a fork of 1000 bytes at 0, base 200 and
    // offset 700, a length of 100 fits and 101 does not. The last test refuses a position before
    // the fork, which a wrapped base could give.
    const UInt64 forkEnd = trailer.dataForkOffset + trailer.dataForkLength;
    return base <= forkEnd && offset <= forkEnd - base && length <= forkEnd - base - offset &&
           base + offset >= trailer.dataForkOffset;
}

// Adds the chunks of one partition's table; false when one cannot be.
bool addTableChunks(const BlockTableBlob& table, const DmgTrailer& trailer, DmgDiskMap& map) {
    TableHeader header{};
    if (!readTableHeader(table, header)) {
        return false;
    }
    const UInt64 base = trailer.dataForkOffset + header.dataOffset;
    for (UInt32 i = 0; i < header.chunkCount; ++i) {
        const Byte* const entry = table.data() + kTableHeaderSize + std::size_t{i} * kChunkEntrySize;
        const UInt32 kind = be32(entry);
        const UInt64 sector = be64(entry + 8);
        const UInt64 sectors = be64(entry + 16);
        // Skipped before the range check, so the sector fields of these entries do not matter; a
        // terminator does not end the loop.
        if (kind == dmg_chunk::kComment || kind == dmg_chunk::kTerminator || sectors == 0) {
            continue;
        }
        if (sector > header.sectorCount || sectors > header.sectorCount - sector) {
            return false;
        }
        // A partition at sector 40 with a chunk at its sector 8 gives disk byte (40 + 8) * 512 =
        // 24576.
        DmgChunk chunk{kind, (header.firstSector + sector) * kSector, sectors * kSector, 0, be64(entry + 32)};
        // Zero fills have no stored bytes to check, but stay listed for now so that the overlap
        // check sees them.
        if (kind == dmg_chunk::kZeroFill || kind == dmg_chunk::kIgnored) {
            map.chunks.push_back(chunk);
            continue;
        }
        const UInt64 offset = be64(entry + 24);
        if (!inDataFork(trailer, base, offset, chunk.storedSize)) {
            return false;
        }
        chunk.fileOffset = base + offset;
        // Raw bytes are read straight from the file, so enough of them must be stored. Kinds that
        // are neither raw nor compressed pass here and are refused when read.
        const bool fits = kind == dmg_chunk::kRaw ? chunk.storedSize >= chunk.length
                                                  : !isCompressedChunk(kind) || chunk.length <= kMaxDmgChunkSize;
        if (!fits) {
            return false;
        }
        map.chunks.push_back(chunk);
    }
    // The disk reaches to the furthest partition end, even where no chunk covers the tail.
    map.diskSize = std::max(map.diskSize, (header.firstSector + header.sectorCount) * kSector);
    return true;
}

}  // namespace

bool buildDmgDiskMap(const std::vector<BlockTableBlob>& tables, const DmgTrailer& trailer, DmgDiskMap& map) {
    map = {};
    for (const BlockTableBlob& table : tables) {
        if (!addTableChunks(table, trailer, map)) {
            return false;
        }
    }
    if (map.diskSize == 0 || map.diskSize > kMaxDiskSize) {
        return false;
    }
    std::sort(map.chunks.begin(), map.chunks.end(),
              [](const DmgChunk& a, const DmgChunk& b) { return a.start < b.start; });
    // No chunk is empty, so in sorted order comparing neighbours finds any overlap.
    for (std::size_t i = 1; i < map.chunks.size(); ++i) {
        if (map.chunks[i].start < map.chunks[i - 1].start + map.chunks[i - 1].length) {
            return false;
        }
    }
    // Zero-fill chunks read as the gaps do.
    map.chunks.erase(std::remove_if(map.chunks.begin(), map.chunks.end(),
                                    [](const DmgChunk& chunk) {
                                        return chunk.kind == dmg_chunk::kZeroFill || chunk.kind == dmg_chunk::kIgnored;
                                    }),
                     map.chunks.end());
    return true;
}

}  // namespace enginelib::vdisk
