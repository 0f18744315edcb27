#include "enginelib/formats/partitions/mbr_table.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::partitions {
namespace {

constexpr UInt64 kSectorSize = 512;
constexpr std::size_t kTableOffset = 0x1BE;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryCount = 4;

using Sector = std::array<Byte, kSectorSize>;

struct Entry {
    Byte status;
    Byte type;
    UInt32 firstSector;
    UInt32 sectorCount;
};

Entry entryAt(const Sector& sector, std::size_t index) {
    const Byte* p = sector.data() + kTableOffset + index * kEntrySize;
    return {p[0], p[4], le32(p + 8), le32(p + 12)};
}

bool hasBootSignature(const Byte* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool isExtended(Byte type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// One past the last sector a 32-bit entry can reach.
constexpr UInt64 kSectorLimit = UInt64{1} << 32;

// The types partitioning tools write, beyond those named below: hidden FAT
// and NTFS, Plan 9, Minix, Solaris, BSD, VMware and Linux's others, boot
// loaders'.
constexpr std::array<Byte, 24> kOtherKnownTypes{0x02, 0x03, 0x08, 0x0A, 0x12, 0x17, 0x39, 0x3C, 0x42, 0x4D, 0x63, 0x80,
                                                  0x81, 0x84, 0x86, 0x87, 0x88, 0xA9, 0xBE, 0xBF, 0xDA, 0xDE, 0xFB, 0xFC};

const char* typeName(Byte type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0x11: case 0x14: case 0x16:
    case 0x1B: case 0x1C: case 0x1E:
        return "fat";
    case 0x05: case 0x0F: case 0x85: return "extended";
    case 0x07: return "ntfs";
    case 0x27: return "recovery";
    case 0x82: return "swap";
    case 0x83: return "linux";
    case 0x8E: return "lvm";
    case 0xA5: return "freebsd";
    case 0xA6: return "openbsd";
    case 0xA8: return "apple_ufs";
    case 0xAF: return "hfs";
    case 0xEE: return "gpt";
    case 0xEF: return "efi";
    case 0xFD: return "raid";
    default: return nullptr;
    }
}

std::u16string nameOfType(Byte type) {
    if (const char* name = typeName(type)) {
        return std::u16string(name, name + std::char_traits<char>::length(name));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    return {u'0', u'x', static_cast<char16_t>(kHex[type >> 4]), static_cast<char16_t>(kHex[type & 15])};
}

bool isKnownType(Byte type) {
    return typeName(type) != nullptr ||
           std::find(kOtherKnownTypes.begin(), kOtherKnownTypes.end(), type) != kOtherKnownTypes.end();
}

Partition partitionOf(const Entry& entry, UInt64 firstSector) {
    return {nameOfType(entry.type), firstSector * kSectorSize, UInt64{entry.sectorCount} * kSectorSize};
}

// The logical partitions: each EBR holds the logical partition (relative
// to that EBR) and the link to the next EBR (relative to the extended
// partition's start).
HRESULT appendLogicals(BoundedReader& disk, UInt64 extendedStart, std::vector<Partition>& partitions) {
    std::set<UInt64> seen;
    UInt64 ebr = extendedStart;
    for (std::size_t links = 0; links < kMaxLogicals && seen.insert(ebr).second; ++links) {
        Sector sector{};
        const HRESULT read = disk.readAt(ebr * kSectorSize, sector.data(), sector.size());
        if (read != S_OK) {
            return read == S_FALSE ? S_OK : read;  // a link leaving the disk ends the chain
        }
        if (!hasBootSignature(sector.data())) {
            return S_OK;
        }
        const Entry logical = entryAt(sector, 0);
        if (logical.type != 0 && logical.sectorCount != 0) {
            partitions.push_back(partitionOf(logical, ebr + logical.firstSector));
        }
        const Entry next = entryAt(sector, 1);
        if (!isExtended(next.type) || next.firstSector == 0) {
            return S_OK;
        }
        ebr = extendedStart + next.firstSector;
    }
    return S_OK;
}

// A table by its own rules, whatever the image's length (a first-sector
// dump or a cut image still lists its partitions): the boot signature,
// status bytes 0x00 or 0x80, at least one entry, and every entry of a type
// that partitioning tools write, starting after sector 0, non-empty, ending
// within 32-bit sectors and overlapping no other entry.
bool isTable(const Byte* sector) {
    if (!hasBootSignature(sector)) {
        return false;
    }
    Sector copy{};
    std::copy(sector, sector + kSectorSize, copy.begin());
    std::vector<Entry> used;
    for (std::size_t index = 0; index < kEntryCount; ++index) {
        const Entry entry = entryAt(copy, index);
        if (entry.status != 0x00 && entry.status != 0x80) {
            return false;
        }
        if (entry.type == 0) {
            continue;
        }
        const UInt64 end = UInt64{entry.firstSector} + entry.sectorCount;
        if (!isKnownType(entry.type) || entry.firstSector == 0 || entry.sectorCount == 0 || end > kSectorLimit) {
            return false;
        }
        for (const Entry& other : used) {
            if (entry.firstSector < UInt64{other.firstSector} + other.sectorCount && other.firstSector < end) {
                return false;
            }
        }
        used.push_back(entry);
    }
    return !used.empty();
}

}  // namespace

bool looksLikeMbr(const Byte* sector) { return isTable(sector); }

HRESULT readMbr(BoundedReader& disk, std::vector<Partition>& partitions) {
    partitions.clear();
    Sector sector{};
    if (const HRESULT read = disk.readAt(0, sector.data(), sector.size()); read != S_OK) {
        return read;  // S_FALSE: no sector there, no table
    }
    // A disk cut short may hold partitions that start past its end: they
    // are listed, and fail on extraction.
    if (!isTable(sector.data())) {
        return S_FALSE;
    }
    std::optional<UInt64> extendedStart;
    for (std::size_t index = 0; index < kEntryCount; ++index) {
        const Entry entry = entryAt(sector, index);
        if (entry.type == 0) {
            continue;
        }
        partitions.push_back(partitionOf(entry, entry.firstSector));
        if (isExtended(entry.type) && !extendedStart) {
            extendedStart = entry.firstSector;
        }
    }
    return extendedStart ? appendLogicals(disk, *extendedStart, partitions) : S_OK;
}

}  // namespace enginelib::partitions
