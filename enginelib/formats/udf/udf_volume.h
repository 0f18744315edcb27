// A UDF volume: the sector size, the partitions its logical volume maps,
// and the root folder its file set names. Everything later addresses the
// image through here.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/udf/udf_descriptor.h"
#include "enginelib/formats/udf/udf_extents.h"

namespace enginelib::udf {

// A stretch of image bytes.
struct ImageRun {
    UInt64 offset = 0;
    UInt64 length = 0;
};

class Volume {
public:
    // Finds the anchor (which gives the sector size), reads the volume
    // descriptor sequence, the partition maps and the file set. S_OK,
    // S_FALSE when the image holds no readable UDF volume, or a stream
    // failure.
    static HRESULT open(BoundedReader& image, Volume& volume);

    UInt32 blockSize() const { return m_blockSize; }
    BlockAddress root() const { return m_root; }

    // Where a block lies on the image; nothing when no partition holds it.
    std::optional<UInt64> offsetOf(BlockAddress address) const;

    // The image bytes holding up to `length` bytes from `address` on, as
    // far as they lie in one piece (at least one block, or `length` when
    // less); nothing when the address is not mapped.
    std::optional<ImageRun> mapRun(BlockAddress address, UInt64 length) const;

private:
    struct Partition {
        UInt16 number = 0;
        UInt64 start = 0;   // in sectors
        UInt64 length = 0;  // in sectors
    };
    struct SparingEntry {
        UInt32 original = 0;
        UInt32 mapped = 0;  // a sector
    };
    enum class MapKind { Physical, Sparable, Virtual, Metadata };
    struct PartitionMap {
        MapKind kind = MapKind::Physical;
        Partition partition;
        UInt32 packetLength = 0;
        std::vector<SparingEntry> sparing;
        // A metadata or virtual partition maps onto partition `physicalMap`:
        // through the metadata file's extents (its mirror's when the main
        // one does not read), or through the virtual allocation table.
        UInt16 physicalMap = 0;
        std::vector<UInt32> virtualBlocks;
        std::vector<FileExtent> metadata;
        std::vector<UInt64> metadataEnds;  // where each extent ends in the metadata partition
    };
    struct LogicalVolume {
        UInt32 sequence = 0;
        std::vector<Byte> bytes;
    };

    HRESULT findAnchor(BoundedReader& image, UInt64& mainStart, UInt64& mainLength, UInt64& reserveStart,
                       UInt64& reserveLength);
    HRESULT readSequence(BoundedReader& image, UInt64 start, UInt64 length, std::vector<Partition>& partitions,
                         LogicalVolume& logical);
    HRESULT readMaps(BoundedReader& image, const std::vector<Partition>& partitions, const LogicalVolume& logical);
    HRESULT readSparingTable(BoundedReader& image, const Byte* map, PartitionMap& sparable);
    HRESULT readMetadataFile(BoundedReader& image, const Byte* map, UInt16 reference);
    HRESULT readVirtualTable(BoundedReader& image, UInt16 reference);
    std::optional<UInt16> physicalMapFor(UInt16 partitionNumber) const;
    HRESULT readFileSet(BoundedReader& image, const LongAd& fileSet);

    std::optional<ImageRun> mapPhysical(const PartitionMap& map, UInt32 block, UInt64 length) const;
    std::optional<ImageRun> mapMetadata(const PartitionMap& map, UInt32 block, UInt64 length) const;
    std::optional<ImageRun> mapVirtual(const PartitionMap& map, UInt32 block, UInt64 length) const;

    UInt32 m_sectorSize = 0;
    UInt32 m_blockSize = 0;
    std::vector<PartitionMap> m_maps;
    BlockAddress m_root;
};

}  // namespace enginelib::udf
