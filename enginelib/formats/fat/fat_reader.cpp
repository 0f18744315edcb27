/*
 * Opens a FAT volume in a fixed order: boot sector, allocation table, then the folder tree from
 * the root down. FatFolders supplies the records of each folder the walk asks for, from the fixed
 * root region or from a cluster chain, and parseFatFolder turns them into entries. The table is
 * stored in the volume because file data is read through it after opening.
 */
#include "enginelib/formats/fat/fat_reader.h"

#include <algorithm>
#include <vector>

#include "enginelib/formats/fat/cluster_volume_reader.h"
#include "enginelib/formats/fat/fat_boot_sector.h"
#include "enginelib/formats/fat/fat_directory.h"

namespace enginelib {
namespace {

using fat::ClusterFile;
using fat::ClusterTable;

// A folder holds 65536 entries at most.
constexpr UInt64 kMaxFolderBytes = 65536 * fat::kFatEntrySize;

HRESULT readTable(BoundedReader& image, const fat::FatGeometry& geometry, std::vector<Byte>& table) {
    const UInt64 entries = UInt64{geometry.heap.clusterCount} + fat::kFirstCluster;
    // Reads no more of the table than the clusters need, rounded up to bytes: 103 entries of 12
    // bits take (1236 + 7) / 8 = 155.
    const UInt64 wanted = std::min(geometry.fatBytes, (entries * static_cast<UInt64>(geometry.entryBits) + 7) / 8);
    return fat::readTableBytes(image, geometry.fatOffset, wanted, table);
}

class FatFolders {
public:
    FatFolders(BoundedReader& image, const fat::FatGeometry& geometry, const ClusterTable& table)
        : m_image(image),
          m_geometry(geometry),
          m_table(table),
          m_used(UInt64{table.heap().clusterCount} + fat::kFirstCluster, false) {}

    HRESULT list(const ClusterFile& folder, std::vector<FolderEntry<ClusterFile>>& entries) {
        std::vector<Byte> records;
        // Cluster 0 stands for the fixed root region on FAT12/16; FAT32 reads its root as a chain
        // like other folders.
        const HRESULT read = folder.firstCluster == 0 && m_geometry.entryBits != 32 ? readRootRegion(records)
                                                                                    : readChain(folder, records);
        if (read != S_OK) {
            return read;
        }
        fat::parseFatFolder(records, m_geometry.entryBits == 32, entries);
        return S_OK;
    }

private:
    HRESULT readRootRegion(std::vector<Byte>& records) {
        // Checked before the buffer is sized, and by subtraction so that the sum cannot wrap.
        if (m_geometry.rootOffset > m_image.size() || m_geometry.rootBytes > m_image.size() - m_geometry.rootOffset) {
            return S_FALSE;
        }
        records.resize(static_cast<std::size_t>(m_geometry.rootBytes));
        return m_image.readAt(m_geometry.rootOffset, records.data(), records.size());
    }

    HRESULT readChain(const ClusterFile& folder, std::vector<Byte>& records) {
        const UInt64 clusterSize = m_table.heap().clusterSize;
        // The folder limit in clusters, rounded up: 2097152 bytes are 512 clusters of 4096.
        const UInt64 maxClusters = (kMaxFolderBytes + clusterSize - 1) / clusterSize;
        std::vector<fat::ByteRun> runs;
        if (!fat::wholeChainRuns(m_table, folder.firstCluster, maxClusters, m_used, runs)) {
            return S_FALSE;
        }
        return fat::readRuns(m_image, runs, kMaxFolderBytes, records);
    }

    BoundedReader& m_image;
    const fat::FatGeometry& m_geometry;
    const ClusterTable& m_table;
    // One flag per table entry, shared by all the chains this object reads, so a single object
    // must list the whole tree.
    std::vector<bool> m_used;
};

HRESULT openFatVolume(BoundedReader& image, fat::ClusterVolume& volume) {
    fat::FatGeometry geometry;
    if (const HRESULT read = fat::readFatBootSector(image, geometry); read != S_OK) {
        return read;
    }
    std::vector<Byte> tableBytes;
    if (const HRESULT read = readTable(image, geometry, tableBytes); read != S_OK) {
        return read;
    }
    volume.table = std::make_unique<ClusterTable>(tableBytes, geometry.entryBits, geometry.entryBits == 32,
                                                  geometry.heap);
    // Keeps references to the geometry and the table, so both must be in place first and last
    // until the walk ends.
    FatFolders folders(image, geometry, *volume.table);
    const FolderListing<ClusterFile> listing = [&folders](const ClusterFile& folder,
                                                          std::vector<FolderEntry<ClusterFile>>& entries) {
        return folders.list(folder, entries);
    };
    ClusterFile root;
    root.firstCluster = geometry.entryBits == 32 ? geometry.rootCluster : 0;
    // An image cannot hold more entries than it has 32-byte records, which bounds the walk:
    // 1474560 bytes allow 46080.
    const HRESULT walked =
        listFolderTree(root, root.firstCluster, listing, image.size() / fat::kFatEntrySize, volume.tree);
    // A stream failure noted by the image overrides a walk that reports success, so an incomplete
    // listing is not returned as a good one.
    return walked == S_OK && image.streamFailure() != S_OK ? image.streamFailure() : walked;
}

}  // namespace

std::unique_ptr<FormatReader> makeFatReader() { return fat::makeClusterVolumeReader(openFatVolume); }

}  // namespace enginelib
