#include "enginelib/formats/partitions/gpt_table.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "enginelib/core/byte_order.h"

namespace enginelib::partitions {
namespace {

// A disk's logical sectors are 512 bytes, or 4096 on "4K native" disks; the
// header is at LBA 1 either way, which tells which.
constexpr std::array<UInt64, 2> kSectorSizes{512, 4096};
constexpr std::size_t kMaxHeaderSize = 512;
constexpr std::size_t kMinHeaderSize = 92;
constexpr std::size_t kMinEntrySize = 128;
// Entries are 128 bytes times a power of two; none is larger than this.
constexpr std::size_t kMaxEntrySize = 64 * 1024;
// Entries are read this many bytes at a time, however many there are.
constexpr std::size_t kEntryChunk = 64 * 1024;
constexpr std::size_t kNameUnits = 36;

struct Header {
    UInt64 entriesOffset;
    UInt32 entryCount;
    UInt32 entrySize;
    UInt32 entriesCrc;
};

struct KnownType {
    std::string_view guid;
    std::string_view name;
};

constexpr std::array<KnownType, 14> kKnownTypes{{
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux x86-64 root"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
}};

std::string guidText(const Byte* guid) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The first three fields are little-endian, the rest are bytes in order.
    static constexpr std::array<int, 16> kOrder{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        const Byte b = guid[kOrder[i]];
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

UInt32 crc32Of(const Byte* data, std::size_t size) {
    return static_cast<UInt32>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// The header at `offset`; S_FALSE when there is none, or it is damaged.
HRESULT readHeader(BoundedReader& disk, UInt64 offset, UInt64 sectorSize, Header& header) {
    std::array<Byte, kMaxHeaderSize> sector{};
    if (const HRESULT read = disk.readAt(offset, sector.data(), sector.size()); read != S_OK) {
        return read;
    }
    const UInt32 headerSize = le32(sector.data() + 12);
    if (std::memcmp(sector.data(), "EFI PART", 8) != 0 || headerSize < kMinHeaderSize || headerSize > kMaxHeaderSize) {
        return S_FALSE;
    }
    const UInt32 storedCrc = le32(sector.data() + 16);
    std::memset(sector.data() + 16, 0, 4);
    if (crc32Of(sector.data(), headerSize) != storedCrc) {
        return S_FALSE;
    }
    const Byte* const p = sector.data();
    const UInt64 entriesLba = le64(p + 72);
    if (entriesLba > disk.size() / sectorSize) {
        return S_FALSE;
    }
    header = Header{entriesLba * sectorSize, le32(p + 80), le32(p + 84), le32(p + 88)};
    // The entry array must fit in the image: that bounds the count.
    const bool fits = header.entrySize >= kMinEntrySize && header.entrySize <= kMaxEntrySize &&
                      header.entrySize % 8 == 0 &&
                      UInt64{header.entryCount} * header.entrySize <= disk.size() - header.entriesOffset;
    return fits ? S_OK : S_FALSE;
}

std::u16string entryName(const Byte* entry) {
    std::u16string name;
    for (std::size_t unit = 0; unit < kNameUnits; ++unit) {
        const char16_t c = le16(entry + 56 + unit * 2);
        if (c == 0) {
            break;
        }
        name += c;
    }
    return name;
}

bool isUnused(const Byte* typeGuid) {
    return std::all_of(typeGuid, typeGuid + 16, [](Byte b) { return b == 0; });
}

std::optional<Partition> partitionOf(const Byte* entry, UInt64 sectorSize) {
    if (isUnused(entry)) {
        return std::nullopt;
    }
    const UInt64 first = le64(entry + 32);
    const UInt64 last = le64(entry + 40);
    Partition partition;
    partition.name = entryName(entry);
    if (partition.name.empty()) {
        partition.name = gptTypeName(entry);
    }
    // A reversed or overflowing range is listed empty-sized at its start
    // rather than wrapping round.
    const UInt64 maxSector = ~UInt64{0} / sectorSize;
    if (first <= last && last < maxSector) {
        partition.offset = first * sectorSize;
        partition.size = (last - first + 1) * sectorSize;
    } else {
        partition.offset = first < maxSector ? first * sectorSize : ~UInt64{0};
    }
    return partition;
}

// The table whose header is at `headerOffset`; S_FALSE when there is none,
// or its entries fail their CRC.
HRESULT readTable(BoundedReader& disk, UInt64 headerOffset, UInt64 sectorSize, std::vector<Partition>& partitions) {
    partitions.clear();
    Header header{};
    if (const HRESULT read = readHeader(disk, headerOffset, sectorSize, header); read != S_OK) {
        return read;
    }
    // Whole entries a chunk at a time: the CRC covers them all, and their
    // count is bounded only by the image's size.
    const std::size_t perChunk = std::max<std::size_t>(1, kEntryChunk / header.entrySize);
    std::vector<Byte> chunk(perChunk * header.entrySize);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (UInt32 done = 0; done < header.entryCount;) {
        const auto count = static_cast<UInt32>(std::min<UInt64>(perChunk, header.entryCount - done));
        const std::size_t bytes = std::size_t{count} * header.entrySize;
        const HRESULT read = disk.readAt(header.entriesOffset + UInt64{done} * header.entrySize, chunk.data(), bytes);
        if (read != S_OK) {
            partitions.clear();
            return read;
        }
        crc = crc32(crc, chunk.data(), static_cast<uInt>(bytes));
        for (UInt32 i = 0; i < count; ++i) {
            if (std::optional<Partition> partition = partitionOf(chunk.data() + std::size_t{i} * header.entrySize, sectorSize)) {
                partitions.push_back(std::move(*partition));
            }
        }
        done += count;
    }
    if (static_cast<UInt32>(crc) != header.entriesCrc) {
        partitions.clear();
        return S_FALSE;
    }
    return S_OK;
}

}  // namespace

std::u16string gptTypeName(const Byte* typeGuid) {
    const std::string text = guidText(typeGuid);
    std::string_view name = text;
    for (const KnownType& known : kKnownTypes) {
        if (known.guid == text) {
            name = known.name;
        }
    }
    return std::u16string(name.begin(), name.end());
}

// The primary table, else the backup one whose header is the disk's last
// sector (where a damaged primary header cannot be trusted to point); at
// each place 512-byte sectors first, then 4096-byte ones.
HRESULT readGpt(BoundedReader& disk, std::vector<Partition>& partitions) {
    for (const UInt64 sectorSize : kSectorSizes) {
        if (const HRESULT primary = readTable(disk, sectorSize, sectorSize, partitions); primary != S_FALSE) {
            return primary;
        }
    }
    for (const UInt64 sectorSize : kSectorSizes) {
        if (disk.size() < 3 * sectorSize) {
            break;
        }
        const UInt64 lastSector = (disk.size() / sectorSize - 1) * sectorSize;
        if (const HRESULT backup = readTable(disk, lastSector, sectorSize, partitions); backup != S_FALSE) {
            return backup;
        }
    }
    return S_FALSE;
}

}  // namespace enginelib::partitions
