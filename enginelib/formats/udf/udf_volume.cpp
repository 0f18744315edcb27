/*
 * Finds the structures that describe a UDF volume and then translates partition addresses into
 * byte runs of the image. Opening goes in a fixed order, each stage using what the one before
 * stored: the anchor gives the sector size and descriptor sequences, the sequence gives partitions
 * and the logical volume, its maps fill m_maps, and the file set, read through those maps, gives
 * the root. Afterwards mapRun picks the translation for the kind of map an address refers to.
 * S_FALSE means that something needed is absent or damaged; other failures come from the stream.
 */
#include "enginelib/formats/udf/udf_volume.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "enginelib/formats/udf/udf_file_data.h"
#include "enginelib/formats/udf/udf_file_entry.h"

namespace enginelib::udf {
namespace {

// Tried in this order; the first size under which an anchor states its own sector number is kept.
constexpr std::array<UInt32, 4> kSectorSizes = {2048, 512, 4096, 1024};
constexpr UInt64 kAnchorSector = 256;
// A sequence is a few dozen sectors; pointers to further extents are few.
constexpr UInt64 kMaxSequenceSectors = 4096;
// Also ends a chain of pointers that leads back to itself.
constexpr int kMaxSequenceExtents = 16;
constexpr std::size_t kLogicalVolumeHeader = 440;
constexpr std::size_t kMaxLogicalVolumeBytes = 65536;
constexpr std::size_t kMaxSparingBytes = 1 << 20;
// How far from the image's end the virtual allocation table is looked for.
constexpr UInt64 kMaxVirtualTableSearch = 1024;

// The first byte of a regid holds flags, so the 23 identifier characters start at offset 1. Only
// the given name is compared; padding after it does not matter.
bool identifierIs(const Byte* regid, std::string_view name) {
    const std::string_view stored(reinterpret_cast<const char*>(regid) + 1, 23);
    return stored.substr(0, name.size()) == name;
}

}  // namespace

HRESULT Volume::open(BoundedReader& image, Volume& volume) {
    UInt64 mainStart = 0, mainLength = 0, reserveStart = 0, reserveLength = 0;
    if (const HRESULT found = volume.findAnchor(image, mainStart, mainLength, reserveStart, reserveLength);
        found != S_OK) {
        return found;
    }
    std::vector<Partition> partitions;
    LogicalVolume logical;
    HRESULT read = volume.readSequence(image, mainStart, mainLength, partitions, logical);
    // The reserve sequence is a second copy, used only when the main one is incomplete or damaged.
    // What the main one left behind is dropped first, so that the two are not mixed.
    if (read == S_FALSE) {
        partitions.clear();
        logical = LogicalVolume{};
        read = volume.readSequence(image, reserveStart, reserveLength, partitions, logical);
    }
    if (read != S_OK) {
        return read;
    }
    if (const HRESULT mapped = volume.readMaps(image, partitions, logical); mapped != S_OK) {
        return mapped;
    }
    // The logical volume descriptor holds the address of the file set at offset 248. It can be
    // resolved only now that the maps are in place.
    return volume.readFileSet(image, longAdAt(logical.bytes.data() + 248));
}

HRESULT Volume::findAnchor(BoundedReader& image, UInt64& mainStart, UInt64& mainLength, UInt64& reserveStart,
                           UInt64& reserveLength) {
    for (const UInt32 sectorSize : kSectorSizes) {
        const UInt64 sectors = image.size() / sectorSize;
        // An anchor may stand at sector 256, at the last sector, or 256 before the last. An image
        // of 1000 sectors is tried at 256, 999 and 743.
        for (const UInt64 sector : {kAnchorSector, sectors - 1, sectors - 1 - kAnchorSector}) {
            // Images of 256 sectors or fewer are passed over, which also discards the wrapped
            // values the subtractions give for very small ones.
            if (sectors <= kAnchorSector || sector >= sectors) {
                continue;
            }
            std::vector<Byte> bytes(sectorSize);
            if (const HRESULT read = image.readAt(sector * sectorSize, bytes.data(), bytes.size()); read != S_OK) {
                return read;
            }
            const std::optional<Tag> tag = checkedTag(bytes.data(), bytes.size());
            // The stated location exposes a wrong sector size: sector 256 at 2048 bytes is byte
            // 524288, and a tag written there with 512-byte sectors would state 1024.
            if (!tag || tag->id != kAnchorTag || tag->location != sector) {
                continue;
            }
            m_sectorSize = sectorSize;
            // Each extent is a length in bytes followed by its first sector, the main one at
            // offset 16 and the reserve one at 24.
            mainLength = le32(bytes.data() + 16);
            mainStart = le32(bytes.data() + 20);
            reserveLength = le32(bytes.data() + 24);
            reserveStart = le32(bytes.data() + 28);
            return S_OK;
        }
    }
    return S_FALSE;
}

// Collects the partitions and the logical volume descriptor from one sequence, following pointers
// to further extents. The start is a sector and the length is in bytes. It succeeds only with a
// logical volume and at least one partition.
HRESULT Volume::readSequence(BoundedReader& image, UInt64 start, UInt64 length, std::vector<Partition>& partitions,
                             LogicalVolume& logical) {
    std::vector<Byte> sector(m_sectorSize);
    // Runs parallel to `partitions`: the sequence number of the descriptor each one was taken
    // from.
    std::vector<UInt32> partitionSequence;
    bool haveLogical = false;
    for (int extent = 0; extent < kMaxSequenceExtents; ++extent) {
        // Only whole sectors count: 32768 bytes at 2048 give 16.
        const UInt64 count = std::min(length / m_sectorSize, kMaxSequenceSectors);
        std::optional<std::pair<UInt64, UInt64>> next;
        for (UInt64 k = 0; k < count && !next; ++k) {
            const UInt64 at = start + k;
            if (const HRESULT read = image.readAt(at * m_sectorSize, sector.data(), sector.size()); read != S_OK) {
                return read;
            }
            const std::optional<Tag> tag = checkedTag(sector.data(), sector.size());
            // A bad tag ends this extent just as the terminator does, without failing; what was
            // collected so far decides the result.
            if (!tag || tag->location != at || tag->id == kTerminatingTag) {
                break;
            }
            const UInt32 sequence = le32(sector.data() + 16);
            if (tag->id == kVolumePointerTag) {
                // The pointer stores its length at 20 and its location at 24. Setting `next` also
                // ends the loop, so the rest of this extent is not read.
                next.emplace(le32(sector.data() + 24), le32(sector.data() + 20));
            } else if (tag->id == kPartitionTag) {
                const Partition partition{le16(sector.data() + 22), le32(sector.data() + 188),
                                          le32(sector.data() + 192)};
                std::size_t i = 0;
                while (i < partitions.size() && partitions[i].number != partition.number) {
                    ++i;
                }
                if (i == partitions.size()) {
                    partitions.push_back(partition);
                    partitionSequence.push_back(sequence);
                } else if (sequence >= partitionSequence[i]) {
                    partitions[i] = partition;
                    partitionSequence[i] = sequence;
                }
            } else if (tag->id == kLogicalVolumeTag && (!haveLogical || sequence >= logical.sequence)) {
                // The partition maps may run past the first sector.
                const std::size_t size = kLogicalVolumeHeader + le32(sector.data() + 264);
                if (size > kMaxLogicalVolumeBytes) {
                    return S_FALSE;
                }
                // At least one sector, so the fixed 440-byte part is present even when the stated
                // table is empty; the smallest sector size is 512.
                std::vector<Byte> bytes(std::max<std::size_t>(size, m_sectorSize));
                if (const HRESULT read = image.readAt(at * m_sectorSize, bytes.data(), bytes.size()); read != S_OK) {
                    return read;
                }
                // The tag was first checked with one sector at hand; this checks it again with the
                // whole descriptor.
                if (!checkedTag(bytes.data(), bytes.size())) {
                    return S_FALSE;
                }
                logical = LogicalVolume{sequence, std::move(bytes)};
                haveLogical = true;
            }
        }
        if (!next) {
            break;
        }
        start = next->first;
        length = next->second;
    }
    return haveLogical && !partitions.empty() ? S_OK : S_FALSE;
}

HRESULT Volume::readMaps(BoundedReader& image, const std::vector<Partition>& partitions,
                         const LogicalVolume& logical) {
    const Byte* lvd = logical.bytes.data();
    m_blockSize = le32(lvd + 212);
    // The address arithmetic mixes the two sizes, multiplying sectors by one and run lengths by
    // the other, so it holds only when they are equal.
    if (m_blockSize != m_sectorSize) {
        return S_FALSE;
    }
    const std::size_t tableLength = le32(lvd + 264);
    const UInt32 count = le32(lvd + 268);
    std::vector<std::size_t> metadataMaps;
    std::vector<std::size_t> virtualMaps;
    std::size_t at = kLogicalVolumeHeader;
    const std::size_t end = kLogicalVolumeHeader + tableLength;
    for (UInt32 k = 0; k < count; ++k) {
        // Two bytes are needed for type and length, and the map must end within the table. A
        // length below 2 is refused, as a map cannot be shorter than those two bytes and 0 would
        // not advance.
        if (end - at < 2 || lvd[at + 1] < 2 || end - at < lvd[at + 1]) {
            return S_FALSE;
        }
        const Byte* map = lvd + at;
        const std::size_t mapLength = map[1];
        at += mapLength;
        PartitionMap entry;
        UInt16 number = 0;
        if (map[0] == 1 && mapLength >= 6) {
            number = le16(map + 4);
        } else if (map[0] == 2 && mapLength >= 64) {
            number = le16(map + 38);
            if (identifierIs(map + 4, "*UDF Sparable Partition")) {
                entry.kind = MapKind::Sparable;
            } else if (identifierIs(map + 4, "*UDF Metadata Partition")) {
                entry.kind = MapKind::Metadata;
                // The size before the push is the index this map will get, and that index is the
                // partition reference used in block addresses.
                metadataMaps.push_back(m_maps.size());
            } else if (identifierIs(map + 4, "*UDF Virtual Partition")) {
                entry.kind = MapKind::Virtual;
                virtualMaps.push_back(m_maps.size());
            } else {
                return S_FALSE;
            }
        } else {
            return S_FALSE;
        }
        // Maps name a partition by number; its place on the image comes from the descriptor with
        // that number.
        const auto partition = std::find_if(partitions.begin(), partitions.end(),
                                            [number](const Partition& p) { return p.number == number; });
        if (partition == partitions.end()) {
            return S_FALSE;
        }
        entry.partition = *partition;
        // A sparing table is found by image sector, so it can be read at once. Virtual and
        // metadata maps wait until every map is in m_maps, since they look for a physical map that
        // may come later in the table.
        if (entry.kind == MapKind::Sparable) {
            if (const HRESULT read = readSparingTable(image, map, entry); read != S_OK) {
                return read;
            }
        }
        m_maps.push_back(std::move(entry));
    }
    // A virtual partition is read first: a metadata file may lie in it.
    for (const std::size_t reference : virtualMaps) {
        if (const HRESULT read = readVirtualTable(image, static_cast<UInt16>(reference)); read != S_OK) {
            return read;
        }
    }
    for (const std::size_t reference : metadataMaps) {
        // Finds the raw bytes of the map again by stepping over those before it. After a 6-byte
        // map, reference 1 lies at 440 + 6 = 446. The lengths were checked in the first loop.
        const Byte* map = nullptr;
        std::size_t mapAt = kLogicalVolumeHeader;
        for (std::size_t k = 0; k <= reference; ++k) {
            map = lvd + mapAt;
            mapAt += map[1];
        }
        if (const HRESULT read = readMetadataFile(image, map, static_cast<UInt16>(reference)); read != S_OK) {
            return read;
        }
    }
    return m_maps.empty() ? S_FALSE : S_OK;
}

HRESULT Volume::readSparingTable(BoundedReader& image, const Byte* map, PartitionMap& sparable) {
    sparable.packetLength = le16(map + 40);
    // The map has room for four table locations, at 48 to 63, which the 64-byte minimum length
    // covers.
    const unsigned tables = std::min<unsigned>(map[42], 4);
    const std::size_t tableSize = le32(map + 44);
    // A packet length of 0 would make mapPhysical divide by zero, and a table below 56 bytes has
    // no complete header.
    if (sparable.packetLength == 0 || tableSize < 56 || tableSize > kMaxSparingBytes) {
        return S_FALSE;
    }
    std::vector<Byte> bytes(tableSize);
    for (unsigned k = 0; k < tables; ++k) {
        const UInt64 sector = le32(map + 48 + 4 * k);
        const HRESULT read = image.readAt(sector * m_sectorSize, bytes.data(), bytes.size());
        // The tables are copies of each other: one that is unreadable or invalid gives way to the
        // next, and the first good one is used alone.
        if (read == S_FALSE) {
            continue;
        }
        if (read != S_OK) {
            return read;
        }
        const std::optional<Tag> tag = checkedTag(bytes.data(), bytes.size());
        if (!tag || tag->id != 0 || !identifierIs(bytes.data() + 16, "*UDF Sparing Table")) {
            continue;
        }
        const std::size_t entries = le16(bytes.data() + 48);
        // Entries take 8 bytes each after the 56-byte header, so 32 of them need 312 bytes.
        if (56 + entries * 8 > bytes.size()) {
            continue;
        }
        for (std::size_t e = 0; e < entries; ++e) {
            const Byte* p = bytes.data() + 56 + e * 8;
            // Entries past the last remapped packet are marked free.
            if (le32(p) < 0xFFFFFFF0) {
                sparable.sparing.push_back(SparingEntry{le32(p), le32(p + 4)});
            }
        }
        // mapPhysical finds packets by binary search, which needs this order.
        std::sort(sparable.sparing.begin(), sparable.sparing.end(),
                  [](const SparingEntry& a, const SparingEntry& b) { return a.original < b.original; });
        return S_OK;
    }
    return S_FALSE;
}

// Locates the metadata file and keeps its extents, through which mapMetadata later translates
// addresses. The map at `reference` must already be in m_maps, as must the virtual table if the
// file lies in a virtual partition.
HRESULT Volume::readMetadataFile(BoundedReader& image, const Byte* map, UInt16 reference) {
    PartitionMap& metadata = m_maps[reference];
    // On write-once media the metadata file is found through the virtual
    // partition; elsewhere through the physical one.
    std::optional<UInt16> physical;
    for (std::size_t k = 0; k < m_maps.size(); ++k) {
        if (m_maps[k].kind == MapKind::Virtual && m_maps[k].partition.number == metadata.partition.number) {
            physical = static_cast<UInt16>(k);
        }
    }
    if (!physical) {
        physical = physicalMapFor(metadata.partition.number);
    }
    if (!physical) {
        return S_FALSE;
    }
    metadata.physicalMap = *physical;
    // The main file first, its mirror when the main one does not read.
    for (const UInt32 location : {le32(map + 40), le32(map + 44)}) {
        FileEntry entry;
        const BlockAddress address{location, metadata.physicalMap};
        HRESULT read = readFileEntry(image, *this, address, entry);
        std::vector<FileExtent> extents;
        if (read == S_OK) {
            read = collectExtents(image, *this, entry, metadata.physicalMap, extents);
        }
        // S_FALSE moves on to the mirror; a stream failure ends the attempt.
        if (read != S_OK && read != S_FALSE) {
            return read;
        }
        // Its extents lie in the physical partition, never in a metadata
        // partition (which would map through itself).
        const bool physicalOnly = std::all_of(extents.begin(), extents.end(), [this](const FileExtent& extent) {
            return extent.start.partition < m_maps.size() &&
                   m_maps[extent.start.partition].kind != MapKind::Metadata;
        });
        if (read == S_OK && physicalOnly) {
            UInt64 end = 0;
            // Stores the running end of each extent in bytes, so mapMetadata can search by
            // position: lengths 65536 and 32768 give ends 65536 and 98304.
            for (const FileExtent& extent : extents) {
                end += extent.length;
                metadata.metadataEnds.push_back(end);
            }
            metadata.metadata = std::move(extents);
            return S_OK;
        }
    }
    return S_FALSE;
}

// The first map that leads straight to the image for this partition number. Virtual and metadata
// maps carry the same number but are skipped, as they need such a map beneath them.
std::optional<UInt16> Volume::physicalMapFor(UInt16 partitionNumber) const {
    for (std::size_t k = 0; k < m_maps.size(); ++k) {
        const MapKind kind = m_maps[k].kind;
        if ((kind == MapKind::Physical || kind == MapKind::Sparable) &&
            m_maps[k].partition.number == partitionNumber) {
            return static_cast<UInt16>(k);
        }
    }
    return std::nullopt;
}

// The virtual allocation table is the file written last: the last sectors
// of the image are searched for its entry.
HRESULT Volume::readVirtualTable(BoundedReader& image, UInt16 reference) {
    const std::optional<UInt16> physical = physicalMapFor(m_maps[reference].partition.number);
    if (!physical) {
        return S_FALSE;
    }
    m_maps[reference].physicalMap = *physical;
    const Partition& partition = m_maps[*physical].partition;
    const UInt64 sectors = image.size() / m_sectorSize;
    std::vector<Byte> sector(m_sectorSize);
    // Goes backwards from the last sector, so the entry nearest the end that proves to be a table
    // is taken.
    for (UInt64 back = 1; back <= std::min<UInt64>(sectors, kMaxVirtualTableSearch); ++back) {
        const UInt64 at = sectors - back;
        // Sectors outside the partition cannot hold its entries, and skipping them keeps the
        // subtractions below from wrapping.
        if (at < partition.start || at - partition.start >= partition.length) {
            continue;
        }
        if (const HRESULT read = image.readAt(at * m_sectorSize, sector.data(), sector.size()); read != S_OK) {
            return read;
        }
        const std::optional<Tag> tag = checkedTag(sector.data(), sector.size());
        // File entries state their block within the partition, not the image sector: with a start
        // of 257, sector 5000 must state 4743.
        if (!tag || (tag->id != kFileEntryTag && tag->id != kExtendedFileEntryTag) ||
            tag->location != at - partition.start) {
            continue;
        }
        FileEntry entry;
        // The address goes through the physical map because the virtual one has no blocks yet.
        const BlockAddress address{static_cast<UInt32>(at - partition.start), *physical};
        if (const HRESULT read = readFileEntry(image, *this, address, entry); read != S_OK) {
            if (read != S_FALSE) {
                return read;
            }
            continue;
        }
        // The newer form has a file type of its own. The older form has type 0, so the identifier
        // at its end must confirm it below.
        const bool current = entry.fileType == kVirtualTableType;
        if (!current && entry.fileType != 0) {
            continue;
        }
        std::vector<Byte> table;
        const HRESULT read = readFileBytes(image, *this, entry, address, image.size(), table);
        if (read != S_OK) {
            if (read != S_FALSE) {
                return read;
            }
            continue;
        }
        // From 2.00 the table follows a header that states its length;
        // before, an identifier and the previous table's place follow it.
        std::size_t first = 0, end = table.size();
        if (current) {
            // A table too short for its length field gets a start past its end, which the check
            // below rejects.
            first = table.size() >= 2 ? le16(table.data()) : table.size() + 1;
        } else if (table.size() >= 36 && identifierIs(table.data() + table.size() - 36, "*UDF Virtual Alloc Tbl")) {
            end = table.size() - 36;
        } else {
            continue;
        }
        if (first > end) {
            continue;
        }
        // The position in the list is the virtual block number and the value is the block in the
        // physical partition. A header of 152 bytes in a table of 172 leaves 5 entries; a partial
        // last one is ignored.
        for (std::size_t k = first; k + 4 <= end; k += 4) {
            m_maps[reference].virtualBlocks.push_back(le32(table.data() + k));
        }
        return S_OK;
    }
    return S_FALSE;
}

HRESULT Volume::readFileSet(BoundedReader& image, const LongAd& fileSet) {
    const std::optional<UInt64> offset = offsetOf(fileSet.start);
    if (!offset) {
        return S_FALSE;
    }
    std::vector<Byte> block(m_blockSize);
    if (const HRESULT read = image.readAt(*offset, block.data(), block.size()); read != S_OK) {
        return read;
    }
    const std::optional<Tag> tag = checkedTag(block.data(), block.size());
    // The location in the tag is relative to the partition, so it is compared with the block of
    // the address and not with the sector read.
    if (!tag || tag->id != kFileSetTag || tag->location != fileSet.start.block) {
        return S_FALSE;
    }
    // The address of the root folder's ICB stands at offset 400; the smallest block, 512 bytes,
    // still holds it.
    m_root = longAdAt(block.data() + 400).start;
    return S_OK;
}

// Where one block starts in the image; asking for a single block is enough, as only the offset is
// kept.
std::optional<UInt64> Volume::offsetOf(BlockAddress address) const {
    const std::optional<ImageRun> run = mapRun(address, m_blockSize);
    return run ? std::optional<UInt64>(run->offset) : std::nullopt;
}

// Translates an address into one contiguous run, which may be shorter than `length`; a caller that
// needs more must ask again from the next block. It gives nothing for a length of 0, an unknown
// partition or a block that is not mapped.
std::optional<ImageRun> Volume::mapRun(BlockAddress address, UInt64 length) const {
    if (address.partition >= m_maps.size() || length == 0) {
        return std::nullopt;
    }
    const PartitionMap& map = m_maps[address.partition];
    switch (map.kind) {
        case MapKind::Metadata: return mapMetadata(map, address.block, length);
        case MapKind::Virtual: return mapVirtual(map, address.block, length);
        default: return mapPhysical(map, address.block, length);
    }
}

std::optional<ImageRun> Volume::mapPhysical(const PartitionMap& map, UInt32 block, UInt64 length) const {
    if (block >= map.partition.length) {
        return std::nullopt;
    }
    UInt64 sector = map.partition.start + block;
    UInt64 blocksLeft = map.partition.length - block;
    if (map.kind == MapKind::Sparable) {
        // A packet moved to the spare area reads from there; a run ends
        // with its packet either way.
        const UInt32 packet = block - block % map.packetLength;
        blocksLeft = std::min<UInt64>(blocksLeft, packet + UInt64{map.packetLength} - block);
        const auto moved = std::lower_bound(map.sparing.begin(), map.sparing.end(), packet,
                                            [](const SparingEntry& entry, UInt32 key) { return entry.original < key; });
        if (moved != map.sparing.end() && moved->original == packet) {
            // The spare location is already an image sector, so it replaces the sum with the
            // partition start: packet 64 moved to 1000 puts block 70 at 1006.
            sector = UInt64{moved->mapped} + (block - packet);
        }
    }
    return ImageRun{sector * m_sectorSize, std::min(length, blocksLeft * m_blockSize)};
}

std::optional<ImageRun> Volume::mapVirtual(const PartitionMap& map, UInt32 block, UInt64 length) const {
    // 0xFFFFFFFF in the table marks a virtual block that is not in use.
    if (block >= map.virtualBlocks.size() || map.virtualBlocks[block] == 0xFFFFFFFF) {
        return std::nullopt;
    }
    // At most one block at a time, because neighbouring virtual blocks may lie anywhere in the
    // physical partition.
    return mapPhysical(m_maps[map.physicalMap], map.virtualBlocks[block], std::min<UInt64>(length, m_blockSize));
}

std::optional<ImageRun> Volume::mapMetadata(const PartitionMap& map, UInt32 block, UInt64 length) const {
    const UInt64 position = UInt64{block} * m_blockSize;
    // Finds the first extent that ends after the position. With ends 65536 and 98304, position
    // 65536 belongs to the second extent, which is why this is upper_bound and not lower_bound.
    const auto end = std::upper_bound(map.metadataEnds.begin(), map.metadataEnds.end(), position);
    if (end == map.metadataEnds.end()) {
        return std::nullopt;
    }
    const FileExtent& extent = map.metadata[static_cast<std::size_t>(end - map.metadataEnds.begin())];
    // An extent that was never recorded has no data in the image to point to.
    if (!extent.recorded) {
        return std::nullopt;
    }
    // The extent begins at its end less its length. With 2048-byte blocks, block 40 is position
    // 81920, which is 16384 into the second extent above, so 8 blocks past its start.
    const UInt64 into = position - (*end - extent.length);
    const UInt64 physicalBlock = UInt64{extent.start.block} + into / m_blockSize;
    if (physicalBlock > 0xFFFFFFFF) {
        return std::nullopt;
    }
    const PartitionMap& under = m_maps[extent.start.partition];
    // The run may not cross into the next extent, which can lie elsewhere; the map beneath may
    // shorten it further.
    const UInt64 left = std::min(length, extent.length - into);
    return under.kind == MapKind::Virtual ? mapVirtual(under, static_cast<UInt32>(physicalBlock), left)
                                          : mapPhysical(under, static_cast<UInt32>(physicalBlock), left);
}

}  // namespace enginelib::udf
