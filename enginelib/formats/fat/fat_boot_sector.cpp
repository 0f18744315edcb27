/*
 * Derives a FAT volume's layout from its first sector. The regions follow one another: reserved
 * sectors, the tables, the fixed root folder, then the clusters, so each offset is built from the
 * sizes before it. The cluster count left over picks the entry width, and the width decides which
 * root fields must be set.
 */
#include "enginelib/formats/fat/fat_boot_sector.h"

#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/disk/disk_readers.h"

namespace enginelib::fat {
namespace {

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kDirectoryEntrySize = 32;
// Where FAT draws the lines between its types, by cluster count.
constexpr UInt64 kMaxFat12Clusters = 4084;
constexpr UInt64 kMaxFat16Clusters = 65524;
// FAT32 numbers clusters in 28 bits, of which the top values are markers.
constexpr UInt64 kMaxFat32Clusters = 0x0FFFFFF5;

}  // namespace

HRESULT readFatBootSector(BoundedReader& image, FatGeometry& geometry) {
    std::array<Byte, kSectorSize> sector{};
    if (const HRESULT read = image.readAt(0, sector.data(), sector.size()); read != S_OK) {
        return read;
    }
    // The divisions below have no zero check of their own, so this test must refuse zero sector
    // and cluster sizes.
    if (sector[510] != 0x55 || sector[511] != 0xAA || !disk::isFatBootSector(sector.data())) {
        return S_FALSE;
    }
    const Byte* bpb = sector.data();
    const UInt64 bytesPerSector = le16(bpb + 11);
    const UInt64 sectorsPerCluster = bpb[13];
    const UInt64 reservedSectors = le16(bpb + 14);
    const UInt64 fatCount = bpb[16];
    const UInt64 rootEntries = le16(bpb + 17);
    const UInt64 totalSectors = le16(bpb + 19) != 0 ? le16(bpb + 19) : le32(bpb + 32);
    const UInt64 fatSectors = le16(bpb + 22) != 0 ? le16(bpb + 22) : le32(bpb + 36);
    // Rounded up to whole sectors: 512 entries take 16384 bytes, 32 sectors of 512.
    const UInt64 rootSectors = (rootEntries * kDirectoryEntrySize + bytesPerSector - 1) / bytesPerSector;
    const UInt64 metaSectors = reservedSectors + fatCount * fatSectors + rootSectors;
    if (fatSectors == 0 || totalSectors <= metaSectors) {
        return S_FALSE;
    }
    // Rounds down, so sectors at the end that fill no whole cluster are left out.
    const UInt64 clusterCount = (totalSectors - metaSectors) / sectorsPerCluster;
    // The count alone decides: 4084 clusters give 12 bits, 4085 give 16 and 65525 give 32.
    geometry.entryBits = clusterCount <= kMaxFat12Clusters ? 12 : clusterCount <= kMaxFat16Clusters ? 16 : 32;
    if (clusterCount == 0 || clusterCount > kMaxFat32Clusters) {
        return S_FALSE;
    }
    if (geometry.entryBits == 32) {
        // FAT32 keeps its root in clusters and says so: no fixed region.
        if (rootEntries != 0 || le16(bpb + 22) != 0) {
            return S_FALSE;
        }
        geometry.rootCluster = le32(bpb + 44);
    } else if (rootEntries == 0) {
        return S_FALSE;
    }
    geometry.fatOffset = reservedSectors * bytesPerSector;
    geometry.fatBytes = fatSectors * bytesPerSector;
    geometry.rootOffset = geometry.fatOffset + fatCount * geometry.fatBytes;
    geometry.rootBytes = rootEntries * kDirectoryEntrySize;
    geometry.heap.offset = (reservedSectors + fatCount * fatSectors + rootSectors) * bytesPerSector;
    geometry.heap.clusterSize = sectorsPerCluster * bytesPerSector;
    // Clusters the table has no entry for cannot be in any chain.
    const UInt64 entriesInTable = geometry.fatBytes * 8 / static_cast<UInt64>(geometry.entryBits);
    // A 512-byte FAT12 table has 4096 / 12 = 341 whole entries, less the first kFirstCluster that
    // stand for no cluster. The entry width stays as chosen from the full count.
    geometry.heap.clusterCount = static_cast<UInt32>(
        std::min<UInt64>(clusterCount, entriesInTable > kFirstCluster ? entriesInTable - kFirstCluster : 0));
    return geometry.heap.clusterCount != 0 ? S_OK : S_FALSE;
}

}  // namespace enginelib::fat
