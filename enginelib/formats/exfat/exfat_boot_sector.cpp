/*
 * Recognises an exFAT boot sector and converts its sector-based fields to byte offsets and sizes.
 * isExFatBootSector checks the raw fields, and readExFatBootSector relies on those checks when it
 * shifts and multiplies, so the check has to come first.
 */
#include "enginelib/formats/exfat/exfat_boot_sector.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::exfat {
namespace {

// Enough for volumes with larger sectors too, since every field used lies in the first 512 bytes.
constexpr std::size_t kSectorSize = 512;
// The range FAT keeps its parameters in, zero on exFAT so that FAT
// drivers leave the volume alone.
constexpr std::size_t kZerosFrom = 11;
// Exclusive: bytes 11 to 63 must be zero.
constexpr std::size_t kZerosTo = 64;
// Cluster numbers above this one are markers.
constexpr UInt64 kMaxClusters = 0xFFFFFFF5;
// Clusters are 32 MiB at most.
constexpr unsigned kMaxClusterShift = 25;

struct Fields {
    UInt64 fatOffsetSectors;
    UInt64 fatLengthSectors;
    UInt64 heapOffsetSectors;
    UInt64 clusterCount;
    UInt32 rootCluster;
    unsigned sectorShift;
    unsigned clusterShift;
    unsigned fatCount;
};

Fields fieldsOf(const Byte* sector) {
    return {le32(sector + 80), le32(sector + 84), le32(sector + 88), le32(sector + 92),
            le32(sector + 96), sector[108],       sector[109],       sector[110]};
}

}  // namespace

bool isExFatBootSector(const Byte* sector) {
    if (std::memcmp(sector + 3, "EXFAT   ", 8) != 0 || sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    if (std::any_of(sector + kZerosFrom, sector + kZerosTo, [](Byte b) { return b != 0; })) {
        return false;
    }
    const Fields f = fieldsOf(sector);
    // The order matters. The sector shift is known to be at most 12 before it is subtracted from
    // 25, and the root cluster is known to be at least kFirstCluster before that is subtracted, so
    // neither unsigned difference wraps. The table sizes are held in 64 bits, so their product and
    // sum cannot overflow.
    return f.sectorShift >= 9 && f.sectorShift <= 12 && f.clusterShift <= kMaxClusterShift - f.sectorShift &&
           (f.fatCount == 1 || f.fatCount == 2) && f.fatOffsetSectors != 0 && f.fatLengthSectors != 0 &&
           f.heapOffsetSectors >= f.fatOffsetSectors + f.fatLengthSectors * f.fatCount && f.clusterCount != 0 &&
           f.clusterCount <= kMaxClusters && f.rootCluster >= fat::kFirstCluster &&
           f.rootCluster - fat::kFirstCluster < f.clusterCount;
}

HRESULT readExFatBootSector(BoundedReader& image, ExFatGeometry& geometry) {
    std::array<Byte, kSectorSize> sector{};
    if (const HRESULT read = image.readAt(0, sector.data(), sector.size()); read != S_OK) {
        return read;
    }
    if (!isExFatBootSector(sector.data())) {
        return S_FALSE;
    }
    const Fields f = fieldsOf(sector.data());
    const UInt64 sectorSize = UInt64{1} << f.sectorShift;
    geometry.fatOffset = f.fatOffsetSectors * sectorSize;
    geometry.fatBytes = f.fatLengthSectors * sectorSize;
    geometry.rootCluster = f.rootCluster;
    geometry.heap.offset = f.heapOffsetSectors * sectorSize;
    // Shifts of 9 and 3 give 512-byte sectors and 512 << 3 = 4096-byte clusters.
    geometry.heap.clusterSize = sectorSize << f.clusterShift;
    // Clusters the table has no entry for cannot be in any chain.
    const UInt64 entriesInTable = geometry.fatBytes / 4;
    // Each entry takes 4 bytes, and those before kFirstCluster stand for no cluster. A table too
    // small for even one cluster gives 0 instead of wrapping.
    geometry.heap.clusterCount = static_cast<UInt32>(std::min<UInt64>(
        f.clusterCount, entriesInTable > fat::kFirstCluster ? entriesInTable - fat::kFirstCluster : 0));
    // The root passed against the stated cluster count, but the count may just have been lowered.
    // The geometry is already filled in here, so it is valid only with S_OK.
    return geometry.heap.holds(geometry.rootCluster) ? S_OK : S_FALSE;
}

}  // namespace enginelib::exfat
