/*
 * Opens an exFAT volume as a tree of items. The boot sector supplies the geometry, the allocation
 * table is loaded into memory, and listFolderTree then walks down from the root, calling back into
 * a single ExFatFolders object to list folders. That object turns a folder into byte runs, reads
 * them and parses the records, and keeps state for the whole walk: the clusters in use and the
 * folders with unreadable sets. The damage marks reach the items only after the walk has
 * succeeded.
 */
#include "enginelib/formats/exfat/exfat_reader.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "enginelib/formats/exfat/exfat_boot_sector.h"
#include "enginelib/formats/exfat/exfat_directory.h"
#include "enginelib/formats/fat/cluster_volume_reader.h"

namespace enginelib {
namespace {

using fat::ClusterFile;
using fat::ClusterTable;

// A folder is 256 MiB at most.
constexpr UInt64 kMaxFolderBytes = 256ULL * 1024 * 1024;

// Reads no more of the table than the clusters need, at 4 bytes an entry, even if the boot sector
// states a longer one. If numbering starts at 2, 1000 clusters need (1000 + 2) * 4 = 4008 bytes.
// The count is widened to 64 bits first so that the sum and product cannot wrap.
HRESULT readTable(BoundedReader& image, const exfat::ExFatGeometry& geometry, std::vector<Byte>& table) {
    const UInt64 wanted = std::min(geometry.fatBytes, (UInt64{geometry.heap.clusterCount} + fat::kFirstCluster) * 4);
    return fat::readTableBytes(image, geometry.fatOffset, wanted, table);
}

// Holds the image, geometry and table by reference, so all three must outlive it. One instance has
// to serve the whole walk, since m_used and m_damaged build up from folder to folder.
class ExFatFolders {
public:
    ExFatFolders(BoundedReader& image, const exfat::ExFatGeometry& geometry, const ClusterTable& table)
        : m_image(image),
          m_geometry(geometry),
          m_table(table),
          m_used(UInt64{table.heap().clusterCount} + fat::kFirstCluster, false) {}

    // S_FALSE means the folder's size or chain was refused; any other result of readRuns is passed
    // on unchanged. A folder with unreadable sets still returns S_OK, so the entries that could be
    // parsed are kept.
    HRESULT list(const ClusterFile& folder, std::vector<FolderEntry<ClusterFile>>& entries) {
        std::vector<fat::ByteRun> runs;
        if (!runsOf(folder, runs)) {
            return S_FALSE;
        }
        std::vector<Byte> records;
        if (const HRESULT read = fat::readRuns(m_image, runs, kMaxFolderBytes, records); read != S_OK) {
            return read;
        }
        bool damaged = false;
        exfat::parseExFatFolder(records, folder.firstCluster, entries, damaged);
        if (damaged) {
            m_damaged.insert(folder.firstCluster);
        }
        return S_OK;
    }

    // Folders whose listing skipped a set it could not read.
    bool damaged(UInt32 folderCluster) const { return m_damaged.count(folderCluster) != 0; }

private:
    // The root's length is its chain's; another folder's is in its entry.
    bool runsOf(const ClusterFile& folder, std::vector<fat::ByteRun>& runs) {
        const UInt64 clusterSize = m_table.heap().clusterSize;
        if (folder.firstCluster == m_geometry.rootCluster) {
            // The limit is rounded up to whole clusters: 32 KiB clusters allow a chain of 8192.
            return fat::wholeChainRuns(m_table, folder.firstCluster, (kMaxFolderBytes + clusterSize - 1) / clusterSize,
                                       m_used, runs);
        }
        // A folder must be whole 32-byte records, so a size of 100 is refused.
        if (folder.size == 0 || folder.size > kMaxFolderBytes || folder.size % exfat::kExFatEntrySize != 0) {
            return false;
        }
        // Rounded up: 40000 bytes in 32768-byte clusters take 2.
        const UInt64 clusters = (folder.size + clusterSize - 1) / clusterSize;
        return fat::chainRuns(m_table, folder.firstCluster, clusters, folder.contiguous, runs) &&
               fat::claimRuns(m_table.heap(), runs, m_used);
    }

    BoundedReader& m_image;
    const exfat::ExFatGeometry& m_geometry;
    const ClusterTable& m_table;
    // Sized to be indexed by cluster number directly, with no offset.
    std::vector<bool> m_used;
    std::unordered_set<UInt32> m_damaged;
};

HRESULT openExFatVolume(BoundedReader& image, fat::ClusterVolume& volume) {
    exfat::ExFatGeometry geometry;
    if (const HRESULT read = exfat::readExFatBootSector(image, geometry); read != S_OK) {
        return read;
    }
    std::vector<Byte> tableBytes;
    if (const HRESULT read = readTable(image, geometry, tableBytes); read != S_OK) {
        return read;
    }
    // The volume owns the table before ExFatFolders borrows it.
    volume.table = std::make_unique<ClusterTable>(tableBytes, 32, false, geometry.heap);
    ExFatFolders folders(image, geometry, *volume.table);
    const FolderListing<ClusterFile> listing = [&folders](const ClusterFile& folder,
                                                          std::vector<FolderEntry<ClusterFile>>& entries) {
        return folders.list(folder, entries);
    };
    ClusterFile root;
    root.firstCluster = geometry.rootCluster;
    const HRESULT walked =
        listFolderTree(root, root.firstCluster, listing, image.size() / exfat::kExFatEntrySize, volume.tree);
    if (walked != S_OK) {
        return walked;
    }
    // Items and nodes run in parallel, so index i names the same folder in both.
    for (std::size_t i = 0; i < volume.tree.items.size(); ++i) {
        if (volume.tree.items[i].isDir && folders.damaged(volume.tree.nodes[i].firstCluster)) {
            volume.tree.items[i].failure = engine::kDataError;
        }
    }
    return S_OK;
}

}  // namespace

std::unique_ptr<FormatReader> makeExFatReader() { return fat::makeClusterVolumeReader(openExFatVolume); }

}  // namespace enginelib
