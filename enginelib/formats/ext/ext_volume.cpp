#include "enginelib/formats/ext/ext_volume.h"

#include <array>
#include <optional>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/ext/ext_checksum.h"

namespace enginelib::ext {
namespace {

constexpr UInt64 kSuperblockOffset = 1024;
constexpr std::size_t kSuperblockSize = 1024;
constexpr UInt16 kMagic = 0xEF53;
constexpr UInt32 kMaxLogBlockSize = 6;  // 64 KiB
constexpr UInt32 kGoodOldInodeSize = 128;
constexpr UInt32 kDescriptorSize32 = 32;
constexpr UInt32 kCompatSparseSuper2 = 0x200;
constexpr UInt32 kRoCompatSparseSuper = 0x1;
constexpr UInt32 kRoCompatBigalloc = 0x200;
constexpr UInt32 kRoCompatMetadataChecksums = 0x400;
constexpr UInt32 kIncompatChecksumSeed = 0x2000;
// Everything else changes how files or folders are laid out in ways this
// reader does not know, so such a filesystem is not listed at all.
constexpr UInt32 kKnownIncompatible = kIncompatCompression | kIncompatFileType | 0x4 /* needs recovery */ |
                                      kIncompatMetaGroups | 0x40 /* extents */ | kIncompat64Bit | 0x100 /* MMP */ |
                                      0x200 /* flex_bg */ | 0x400 /* xattrs in inodes */ | kIncompatChecksumSeed |
                                      0x4000 /* large dirs */ | kIncompatInlineData | 0x10000 /* encryption */ |
                                      0x20000 /* casefold */;

bool isPowerOfThree5Or7(UInt64 group) {
    for (const UInt64 base : {3u, 5u, 7u}) {
        UInt64 power = base;
        while (power < group) {
            power *= base;
        }
        if (power == group) {
            return true;
        }
    }
    return false;
}

struct Layout {
    UInt32 firstDataBlock = 0;
    UInt64 blocksPerGroup = 0;
    UInt32 descriptorSize = kDescriptorSize32;
    UInt32 firstMetaGroup = 0;
    bool sparseSuper = false;
    bool sparseSuper2 = false;
    std::array<UInt32, 2> backupGroups{};
    UInt64 groups = 0;
};

// Whether a group starts with a copy of the superblock (and so of the
// descriptors, in a meta group's first group).
bool groupHasSuperblock(const Layout& layout, UInt64 group) {
    if (group == 0) {
        return true;
    }
    if (layout.sparseSuper2) {
        return group == layout.backupGroups[0] || group == layout.backupGroups[1];
    }
    return !layout.sparseSuper || group == 1 || isPowerOfThree5Or7(group);
}

// Where the descriptor block `index` lies (kernel's and e2fsprogs' rule).
UInt64 descriptorBlock(const Volume& volume, const Layout& layout, UInt64 index, bool metaGroups) {
    if (!metaGroups || index < layout.firstMetaGroup) {
        // Right after the superblock's block (block 1 with 1 KiB blocks,
        // even where bigalloc starts the first group at block 0).
        return kSuperblockOffset / volume.blockSize + 1 + index;
    }
    const UInt64 group = index * (volume.blockSize / layout.descriptorSize);
    return layout.firstDataBlock + group * layout.blocksPerGroup + (groupHasSuperblock(layout, group) ? 1 : 0);
}

HRESULT readInodeTables(BoundedReader& reader, const Layout& layout, Volume& volume) {
    const UInt64 groups = layout.groups;
    const UInt32 perBlock = volume.blockSize / layout.descriptorSize;
    const UInt64 blocks = (groups + perBlock - 1) / perBlock;
    const bool metaGroups = (volume.incompatible & kIncompatMetaGroups) != 0;
    std::vector<Byte> block(volume.blockSize);
    volume.inodeTables.assign(groups, 0);
    for (UInt64 index = 0; index < blocks; ++index) {
        const HRESULT status =
            reader.readAt(volume.byteOffset(descriptorBlock(volume, layout, index, metaGroups)), block.data(),
                          block.size());
        if (status == S_FALSE) {
            continue;  // those groups' inodes cannot be found: their items fail
        }
        if (status != S_OK) {
            return status;
        }
        for (UInt32 slot = 0; slot < perBlock && index * perBlock + slot < groups; ++slot) {
            const Byte* descriptor = block.data() + static_cast<std::size_t>(slot) * layout.descriptorSize;
            UInt64 table = le32(descriptor + 0x08);
            if (layout.descriptorSize >= 64) {
                table |= static_cast<UInt64>(le32(descriptor + 0x28)) << 32;
            }
            volume.inodeTables[index * perBlock + slot] = table;
        }
    }
    return S_OK;
}

bool isPowerOfTwoIn(UInt64 value, UInt64 smallest, UInt64 largest) {
    return value >= smallest && value <= largest && (value & (value - 1)) == 0;
}

// With bigalloc the bitmaps count clusters of 2^shift blocks, and a group
// has as many clusters as a bitmap block has bits. Absent when the cluster
// fields contradict the group's size in blocks.
std::optional<UInt32> clusterShiftOf(const Byte* sb, UInt32 logBlockSize, UInt64 blocksPerGroup,
                                     UInt64& clustersPerGroup) {
    clustersPerGroup = blocksPerGroup;
    if ((le32(sb + 0x64) & kRoCompatBigalloc) == 0) {
        return 0;
    }
    const UInt32 logClusterSize = le32(sb + 0x1C);
    if (logClusterSize < logBlockSize || logClusterSize - logBlockSize > 16) {
        return std::nullopt;
    }
    const UInt32 shift = logClusterSize - logBlockSize;
    clustersPerGroup = le32(sb + 0x24);
    if (clustersPerGroup << shift != blocksPerGroup) {
        return std::nullopt;
    }
    return shift;
}

// Reads the superblock's fields into `volume` and `layout`; false when
// they describe no filesystem this reader can list, or one whose group
// descriptors would not even fit in the image (forged counts).
bool parseSuperblock(const Byte* sb, UInt64 imageSize, Volume& volume, Layout& layout) {
    if (le16(sb + 0x38) != kMagic) {
        return false;
    }
    const UInt32 logBlockSize = le32(sb + 0x18);
    const UInt32 revision = le32(sb + 0x4C);
    volume.incompatible = revision >= 1 ? le32(sb + 0x60) : 0;
    if (logBlockSize > kMaxLogBlockSize || (volume.incompatible & ~kKnownIncompatible) != 0 ||
        (volume.incompatible & kIncompatJournalDevice) != 0) {
        return false;
    }
    volume.blockSize = 1024u << logBlockSize;
    volume.imageBlocks = imageSize / volume.blockSize;
    volume.inodesCount = le32(sb + 0x00);
    volume.inodesPerGroup = le32(sb + 0x28);
    volume.inodeSize = revision >= 1 ? le16(sb + 0x58) : kGoodOldInodeSize;
    volume.entriesHaveType = (volume.incompatible & kIncompatFileType) != 0;
    volume.blocksCount = le32(sb + 0x04);
    if ((volume.incompatible & kIncompat64Bit) != 0) {
        volume.blocksCount |= static_cast<UInt64>(le32(sb + 0x150)) << 32;
        layout.descriptorSize = le16(sb + 0xFE);
    }
    layout.firstDataBlock = le32(sb + 0x14);
    layout.blocksPerGroup = le32(sb + 0x20);
    layout.firstMetaGroup = le32(sb + 0x104);
    layout.sparseSuper = (le32(sb + 0x64) & kRoCompatSparseSuper) != 0;
    layout.sparseSuper2 = (le32(sb + 0x5C) & kCompatSparseSuper2) != 0;
    layout.backupGroups = {le32(sb + 0x24C), le32(sb + 0x250)};
    if ((le32(sb + 0x64) & kRoCompatMetadataChecksums) != 0) {
        volume.checksumSeed = (volume.incompatible & kIncompatChecksumSeed) != 0 ? le32(sb + 0x270)
                                                                                 : crc32c(~0u, sb + 0x68, 16);
    }

    UInt64 clustersPerGroup = 0;
    const std::optional<UInt32> clusterShift =
        clusterShiftOf(sb, logBlockSize, layout.blocksPerGroup, clustersPerGroup);
    const UInt32 bitsPerBlock = volume.blockSize * 8;
    if (!clusterShift || !isPowerOfTwoIn(volume.inodeSize, kGoodOldInodeSize, volume.blockSize) ||
        !isPowerOfTwoIn(layout.descriptorSize, kDescriptorSize32, volume.blockSize) || clustersPerGroup == 0 ||
        clustersPerGroup > bitsPerBlock || volume.inodesPerGroup == 0 || volume.inodesPerGroup > bitsPerBlock ||
        layout.firstDataBlock > 1 || volume.blocksCount <= layout.firstDataBlock) {
        return false;
    }
    volume.clusterSize = static_cast<UInt64>(volume.blockSize) << *clusterShift;
    // The descriptors of every group must fit in the image: this bounds the
    // table read next by the image, whatever the counts claim.
    layout.groups = (volume.blocksCount - layout.firstDataBlock + layout.blocksPerGroup - 1) / layout.blocksPerGroup;
    if (layout.groups > imageSize / layout.descriptorSize) {
        return false;
    }
    return volume.inodesCount >= kRootInode && volume.inodesCount <= layout.groups * volume.inodesPerGroup;
}

}  // namespace

HRESULT readVolume(BoundedReader& reader, Volume& volume) {
    std::array<Byte, kSuperblockSize> sb{};
    if (const HRESULT status = reader.readAt(kSuperblockOffset, sb.data(), sb.size()); status != S_OK) {
        return status;
    }
    volume = Volume{};
    Layout layout;
    if (!parseSuperblock(sb.data(), reader.size(), volume, layout)) {
        return S_FALSE;
    }
    return readInodeTables(reader, layout, volume);
}

}  // namespace enginelib::ext
