/*
 * Walks a VHDX file from its signature down to the disk's geometry. readVhdxLayout runs the steps
 * in order: signature, active header, log check, region table, metadata, and last a plausibility
 * check. Later steps rest on earlier ones, since the region table tells where the metadata lies.
 * Headers and region tables have two places in the file and go through readChecked, so one damaged
 * copy need not stop the open. The HRESULT helpers share a convention: S_OK to go on, S_FALSE for
 * an image not to be opened, anything else a failure to pass up.
 */
#include "enginelib/formats/vdisk/vhdx_layout.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/crc32c.h"
#include "enginelib/formats/vdisk/extent_disk.h"
#include "enginelib/formats/vdisk/vhdx_probe.h"

namespace enginelib::vdisk {
namespace {

// All fields are little-endian.
constexpr UInt64 kKiB = 1024;
constexpr UInt64 kMiB = kKiB * kKiB;
constexpr std::array<UInt64, 2> kHeaderOffsets{64 * kKiB, 128 * kKiB};
constexpr std::array<UInt64, 2> kRegionTableOffsets{192 * kKiB, 256 * kKiB};
constexpr std::size_t kHeaderSize = 4 * kKiB;
constexpr std::size_t kRegionTableSize = 64 * kKiB;
constexpr std::size_t kMetadataTableSize = 64 * kKiB;
constexpr std::size_t kChecksumAt = 4;
// Keeps both entry loops inside their 64 KiB buffers: region entries start at byte 16 and end by
// 16 + 2047 * 32 = 65520, metadata entries start at 32 and end by 65536, exactly the buffer's
// size.
constexpr UInt32 kMaxTableEntries = 2047;
constexpr std::size_t kTableEntrySize = 32;
constexpr UInt16 kHeaderVersion = 1;

using Guid = std::array<Byte, 16>;

// A GUID as written in text, laid out as the file stores it (the first
// three groups little-endian).
constexpr Guid guid(UInt32 a, UInt16 b, UInt16 c, std::array<Byte, 8> d) {
    // The first group 0x2DC27766 becomes the bytes 66 77 C2 2D, while the last eight bytes keep
    // their written order.
    return {Byte(a), Byte(a >> 8), Byte(a >> 16), Byte(a >> 24), Byte(b), Byte(b >> 8), Byte(c), Byte(c >> 8),
            d[0],    d[1],         d[2],          d[3],          d[4],    d[5],         d[6],    d[7]};
}

constexpr Guid kBatRegion = guid(0x2DC27766, 0xF623, 0x4200, {0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08});
constexpr Guid kMetadataRegion = guid(0x8B7CA206, 0x4790, 0x4B9A, {0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E});
constexpr Guid kFileParameters = guid(0xCAA16737, 0xFA36, 0x4D43, {0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B});
constexpr Guid kVirtualDiskSize = guid(0x2FA54224, 0xCD1B, 0x4876, {0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8});
constexpr Guid kLogicalSectorSize = guid(0x8141BF1D, 0xA96F, 0x4709, {0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F});
// Required items that do not change how the disk reads.
constexpr Guid kPhysicalSectorSize = guid(0xCDA348C7, 0x445D, 0x4471, {0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56});
constexpr Guid kVirtualDiskId = guid(0xBECA12AB, 0xB2E6, 0x4523, {0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46});

bool isGuid(const Byte* at, const Guid& expected) { return std::memcmp(at, expected.data(), expected.size()) == 0; }

// The CRC-32C of a structure whose own checksum field counts as zeros.
bool checksumMatches(std::vector<Byte>& structure) {
    const UInt32 stored = le32(structure.data() + kChecksumAt);
    std::memset(structure.data() + kChecksumAt, 0, 4);
    const UInt32 computed = ~crc32c(~UInt32{0}, structure.data(), structure.size());
    return computed == stored;
}

// Reads the structure of `size` bytes at `offset` and checks its signature
// and checksum: S_OK, S_FALSE when it is not valid, or the stream's failure.
HRESULT readChecked(BoundedReader& reader, UInt64 offset, std::size_t size, const char* signature,
                    std::vector<Byte>& structure) {
    structure.assign(size, 0);
    const HRESULT status = reader.readAt(offset, structure.data(), structure.size());
    if (status != S_OK) {
        return status;
    }
    // The signature is compared first, so the checksum is computed only for a structure of the
    // right kind.
    return std::memcmp(structure.data(), signature, 4) == 0 && checksumMatches(structure) ? S_OK : S_FALSE;
}

// The valid header with the higher sequence number.
HRESULT readActiveHeader(BoundedReader& reader, std::vector<Byte>& active) {
    std::optional<UInt64> best;
    for (const UInt64 offset : kHeaderOffsets) {
        std::vector<Byte> header;
        const HRESULT status = readChecked(reader, offset, kHeaderSize, "head", header);
        // One invalid copy is no reason to give up: the other may still be good. A stream failure,
        // in contrast, ends the search.
        if (status == S_FALSE) {
            continue;
        }
        if (status != S_OK) {
            return status;
        }
        const UInt64 sequence = le64(header.data() + 8);
        // A header of another version is passed over like a damaged one, even if its sequence
        // number is higher.
        if (le16(header.data() + 66) == kHeaderVersion && (!best || sequence > *best)) {
            best = sequence;
            active = std::move(header);
        }
    }
    return best ? S_OK : S_FALSE;
}

// A log whose GUID is set still holds writes the rest of the file lacks.
bool hasLogToReplay(const std::vector<Byte>& header) {
    constexpr std::size_t kLogGuidAt = 48;
    const Guid none{};
    return !isGuid(header.data() + kLogGuidAt, none);
}

struct Region {
    UInt64 offset = 0;
    UInt64 length = 0;
};

struct Regions {
    std::optional<Region> table;
    std::optional<Region> metadata;
};

// Takes the first region table that passes readChecked; the copy at 256 KiB is read only when the
// one at 192 KiB gives S_FALSE. Both known regions must be found, so readVhdxLayout can
// dereference them after S_OK.
HRESULT readRegions(BoundedReader& reader, Regions& regions) {
    std::vector<Byte> table;
    HRESULT status = S_FALSE;
    for (const UInt64 offset : kRegionTableOffsets) {
        status = readChecked(reader, offset, kRegionTableSize, "regi", table);
        if (status != S_FALSE) {
            break;
        }
    }
    if (status != S_OK) {
        return status;
    }
    const UInt32 entries = le32(table.data() + 8);
    if (entries > kMaxTableEntries) {
        return S_FALSE;
    }
    for (UInt32 i = 0; i < entries; ++i) {
        const Byte* const entry = table.data() + 16 + std::size_t{i} * kTableEntrySize;
        const Region region{le64(entry + 16), le32(entry + 24)};
        const bool required = (le32(entry + 28) & 1) != 0;
        // Points at the slot this entry fills, so that both known regions go through the same
        // checks below.
        std::optional<Region>* const known = isGuid(entry, kBatRegion)        ? &regions.table
                                             : isGuid(entry, kMetadataRegion) ? &regions.metadata
                                                                              : nullptr;
        // A region this reader does not know may change what the disk holds.
        if (known == nullptr) {
            if (required) {
                return S_FALSE;
            }
            continue;
        }
        // A second entry for the same region is refused instead of replacing the first. The 1 MiB
        // minimum keeps regions clear of the headers and region tables, which end at 320 KiB. The
        // offset is compared with the file size before the subtraction, which could otherwise
        // wrap.
        if (*known || region.offset % kMiB != 0 || region.offset < kMiB || region.offset > reader.size() ||
            region.length > reader.size() - region.offset) {
            return S_FALSE;
        }
        *known = region;
    }
    return regions.table && regions.metadata ? S_OK : S_FALSE;
}

// Values gathered from the metadata table. The optionals stay empty for items not met, which
// isPlausible turns into a refusal.
struct Metadata {
    std::optional<UInt64> blockSize;
    bool hasParent = false;
    std::optional<UInt64> diskSize;
    std::optional<UInt64> logicalSectorSize;
};

// Reads the item of `size` bytes the metadata entry `entry` points to.
HRESULT readItem(BoundedReader& reader, const Region& region, const Byte* entry, Byte* out, std::size_t size) {
    const UInt64 offset = le32(entry + 16);
    const UInt64 length = le32(entry + 20);
    // An item may be longer than the part read, but not shorter. Offsets count from the region's
    // start, and the read must end inside it: in a region of 0x100000 bytes, an 8-byte item can
    // start at 0xFFFF8 at the latest. readRegions has already placed the region inside the file.
    if (length < size || offset > region.length || size > region.length - offset) {
        return S_FALSE;
    }
    return reader.readAt(region.offset + offset, out, size);
}

// Collects the items that describe the disk and leaves judging their values to isPlausible. The
// table is read whole, so a region shorter than 64 KiB is refused first.
HRESULT readMetadata(BoundedReader& reader, const Region& region, Metadata& metadata) {
    if (region.length < kMetadataTableSize) {
        return S_FALSE;
    }
    std::vector<Byte> table(kMetadataTableSize);
    if (const HRESULT status = reader.readAt(region.offset, table.data(), table.size()); status != S_OK) {
        return status;
    }
    const UInt32 entries = le16(table.data() + 10);
    if (std::memcmp(table.data(), "metadata", 8) != 0 || entries > kMaxTableEntries) {
        return S_FALSE;
    }
    for (UInt32 i = 0; i < entries; ++i) {
        const Byte* const entry = table.data() + 32 + std::size_t{i} * kTableEntrySize;
        const bool required = (le32(entry + 24) & 4) != 0;
        std::array<Byte, 8> item{};
        HRESULT status = S_OK;
        if (isGuid(entry, kFileParameters)) {
            status = readItem(reader, region, entry, item.data(), 8);
            // Values are stored before the status is looked at; that does no harm, because the
            // check after the chain returns before the caller uses them.
            metadata.blockSize = le32(item.data());
            metadata.hasParent = (le32(item.data() + 4) & 2) != 0;
        } else if (isGuid(entry, kVirtualDiskSize)) {
            status = readItem(reader, region, entry, item.data(), 8);
            metadata.diskSize = le64(item.data());
        } else if (isGuid(entry, kLogicalSectorSize)) {
            status = readItem(reader, region, entry, item.data(), 4);
            metadata.logicalSectorSize = le32(item.data());
        } else if (required && !isGuid(entry, kPhysicalSectorSize) && !isGuid(entry, kVirtualDiskId)) {
            // The disk's contents may depend on an item this reader does
            // not know (a parent locator, or a later version's).
            status = S_FALSE;
        }
        if (status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

// A power of two shares no bit with the number below it: 2 MiB passes, while 3 MiB leaves bit 21
// set and fails. Such block sizes also divide evenly into openVhdxImage's chunk ratio, and the
// upper limit keeps that ratio above zero.
bool isPlausible(const Metadata& metadata) {
    constexpr UInt64 kLeastBlock = kMiB;
    constexpr UInt64 kLargestBlock = 256 * kMiB;
    if (!metadata.blockSize || !metadata.diskSize || !metadata.logicalSectorSize || metadata.hasParent) {
        return false;
    }
    const UInt64 block = *metadata.blockSize;
    const UInt64 sector = *metadata.logicalSectorSize;
    return block >= kLeastBlock && block <= kLargestBlock && (block & (block - 1)) == 0 &&
           (sector == 512 || sector == 4096) && *metadata.diskSize > 0 && *metadata.diskSize <= kMaxDiskSize &&
           *metadata.diskSize % sector == 0;
}

}  // namespace

HRESULT readVhdxLayout(BoundedReader& reader, VhdxLayout& layout) {
    std::array<Byte, kVhdxSignatureSize> signature{};
    HRESULT status = reader.readAt(0, signature.data(), signature.size());
    if (status != S_OK || !isVhdxSignature(signature.data(), signature.size())) {
        return status == S_OK ? S_FALSE : status;
    }
    std::vector<Byte> header;
    if ((status = readActiveHeader(reader, header)) != S_OK) {
        return status;
    }
    if (hasLogToReplay(header)) {
        return S_FALSE;
    }
    Regions regions;
    if ((status = readRegions(reader, regions)) != S_OK) {
        return status;
    }
    Metadata metadata;
    if ((status = readMetadata(reader, *regions.metadata, metadata)) != S_OK) {
        return status;
    }
    if (!isPlausible(metadata)) {
        return S_FALSE;
    }
    // The optionals can be dereferenced here: readRegions gives S_OK only with both regions set,
    // and isPlausible demands all three values. On earlier returns the caller's layout is left
    // untouched.
    layout = {regions.table->offset, regions.table->length, *metadata.blockSize, *metadata.diskSize,
              *metadata.logicalSectorSize};
    return S_OK;
}

}  // namespace enginelib::vdisk
