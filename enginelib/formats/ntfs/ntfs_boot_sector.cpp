/*
 * Turns the fields of a 512-byte boot sector into a Geometry, or rejects the sector. Both public
 * functions decide through geometryOf, so the check on bytes in memory and the read from a volume
 * accept the same sectors. readGeometry assigns its result only on success, leaving the caller's
 * Geometry alone otherwise.
 */
#include "enginelib/formats/ntfs/ntfs_boot_sector.h"

#include <array>
#include <cstring>
#include <optional>

#include "enginelib/core/byte_order.h"

namespace enginelib::ntfs {
namespace {

constexpr std::size_t kBootSectorSize = 512;
constexpr UInt32 kMaxClusterSize = 2u << 20;  // the largest cluster Windows formats
constexpr UInt32 kMinRecordSize = 256;
constexpr UInt32 kMaxRecordSize = 64 * 1024;

bool isPowerOfTwo(UInt64 value) { return value != 0 && (value & (value - 1)) == 0; }

// A record size is stated in clusters when positive, else as 2^-value bytes.
std::optional<UInt32> recordSize(Byte stated, UInt32 clusterSize) {
    // The sign picks the unit: 0xF6 is -10 and means 1024 bytes, while 2 with 4096-byte clusters
    // means 8192. Zero leaves `bytes` at 0, which the power-of-two test refuses.
    const auto value = static_cast<signed char>(stated);
    UInt64 bytes = 0;
    if (value > 0) {
        bytes = UInt64{clusterSize} * static_cast<UInt64>(value);
    } else if (value < 0 && -value < 31) {
        bytes = UInt64{1} << -value;
    }
    if (!isPowerOfTwo(bytes) || bytes < kMinRecordSize || bytes > kMaxRecordSize) {
        return std::nullopt;
    }
    return static_cast<UInt32>(bytes);
}

std::optional<Geometry> geometryOf(const Byte* sector) {
    if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) {
        return std::nullopt;
    }
    Geometry geometry;
    geometry.sectorSize = le16(sector + 11);
    if (!isPowerOfTwo(geometry.sectorSize) || geometry.sectorSize < 256 || geometry.sectorSize > 4096) {
        return std::nullopt;
    }
    // Sectors per cluster above 0x80 are 2^(256 - value), as large
    // clusters are written.
    const Byte perCluster = sector[13];
    const UInt64 sectors = perCluster <= 0x80 ? perCluster : UInt64{1} << (256 - perCluster);
    const UInt64 clusterSize = sectors * geometry.sectorSize;
    // This refuses a sectors-per-cluster byte of 0 or 3 as well, so no zero cluster size gets out
    // to the code that divides by it.
    if (!isPowerOfTwo(clusterSize) || clusterSize > kMaxClusterSize) {
        return std::nullopt;
    }
    geometry.clusterSize = static_cast<UInt32>(clusterSize);
    // Needs the cluster size settled above, as a positive record size is a multiple of it.
    const std::optional<UInt32> fileRecord = recordSize(sector[64], geometry.clusterSize);
    const std::optional<UInt32> indexRecord = recordSize(sector[68], geometry.clusterSize);
    if (!fileRecord || !indexRecord) {
        return std::nullopt;
    }
    geometry.fileRecordSize = *fileRecord;
    geometry.indexRecordSize = *indexRecord;
    geometry.totalSectors = le64(sector + 40);
    geometry.mftCluster = le64(sector + 48);
    return geometry;
}

}  // namespace

bool isNtfsBootSector(const Byte* sector, std::size_t size) {
    // The size is tested first because geometryOf reads fixed offsets without a check of its own.
    return size >= kBootSectorSize && geometryOf(sector).has_value();
}

HRESULT readGeometry(BoundedReader& volume, Geometry& geometry) {
    std::array<Byte, kBootSectorSize> sector{};
    if (const HRESULT read = volume.readAt(0, sector.data(), sector.size()); read != S_OK) {
        return read;
    }
    const std::optional<Geometry> found = geometryOf(sector.data());
    if (!found) {
        return S_FALSE;
    }
    geometry = *found;
    return S_OK;
}

}  // namespace enginelib::ntfs
