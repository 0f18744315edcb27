/*
 * Decodes a file allocation table into an array of links and follows those links to get byte
 * ranges of the image. The bytes from readTableBytes go into ClusterTable, which checks each entry
 * once, so the chain walkers can index the array by any link it returns that is neither kEnd nor
 * kBroken. The resulting runs can then be marked by claimRuns or loaded by readRuns. The `used`
 * vector belongs to the caller, is indexed by cluster number and so needs clusterCount + 2
 * elements.
 */
#include "enginelib/formats/fat/cluster_chain.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"

namespace enginelib::fat {
namespace {

UInt32 rawEntry(const std::vector<Byte>& table, int entryBits, UInt64 cluster, bool& present) {
    // Two 12-bit entries share three bytes, so an entry starts at one and a half times its number.
    // Cluster 4 is the low 12 bits of the pair at offset 6, cluster 5 the high 12 bits of the pair
    // at offset 7.
    const UInt64 offset = entryBits == 12 ? cluster + cluster / 2 : cluster * (entryBits / 8);
    const std::size_t width = entryBits == 32 ? 4 : 2;
    present = offset + width <= table.size();
    if (!present) {
        return 0;
    }
    const Byte* at = table.data() + offset;
    if (entryBits == 12) {
        const UInt16 pair = le16(at);
        return cluster % 2 == 1 ? pair >> 4 : pair & 0x0FFF;
    }
    return entryBits == 16 ? le16(at) : le32(at);
}

void appendCluster(const ClusterHeap& heap, UInt32 cluster, std::vector<ByteRun>& runs) {
    // Neighbouring clusters grow the last run: with 4096-byte clusters, the chain 5, 6, 7, 9
    // becomes one run of 12288 bytes and one of 4096.
    const UInt64 offset = heap.offsetOf(cluster);
    if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
        runs.back().length += heap.clusterSize;
    } else {
        runs.push_back({offset, heap.clusterSize});
    }
}

// No cluster in two runs (a chain that loops back meets one again).
bool runsAreDisjoint(std::vector<ByteRun> runs) {
    // Sorting works on a copy, as the caller's runs must stay in file order. Once sorted by
    // offset, any overlap shows up between two neighbours.
    std::sort(runs.begin(), runs.end(), [](const ByteRun& a, const ByteRun& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i - 1].offset + runs[i - 1].length > runs[i].offset) {
            return false;
        }
    }
    return true;
}

}  // namespace

ClusterTable::ClusterTable(const std::vector<Byte>& table, int entryBits, bool fat32, const ClusterHeap& heap)
    : m_heap(heap) {
    // Clusters whose entries the image does not hold are in no chain: the
    // count a forged boot sector states never sizes anything.
    const UInt64 entriesHeld = UInt64{table.size()} * 8 / static_cast<UInt64>(entryBits);
    // A 512-byte table of 16-bit entries holds 256 of them, two of which are not clusters, so the
    // heap is cut to 254 clusters at most.
    m_heap.clusterCount = static_cast<UInt32>(
        std::min<UInt64>(heap.clusterCount, entriesHeld > kFirstCluster ? entriesHeld - kFirstCluster : 0));
    const UInt32 endFrom = entryBits == 12 ? 0xFF8 : entryBits == 16 ? 0xFFF8 : fat32 ? 0x0FFFFFF8 : 0xFFFFFFF8;
    // Slots 0 and 1 are never filled in and stay kBroken.
    m_next.assign(UInt64{m_heap.clusterCount} + kFirstCluster, kBroken);
    for (UInt64 cluster = kFirstCluster; cluster < m_next.size(); ++cluster) {
        bool present = false;
        UInt32 value = rawEntry(table, entryBits, cluster, present);
        if (!present) {
            break;
        }
        // The top four bits are not part of the link and must go before the comparisons:
        // 0xF0000003 leads to cluster 3.
        if (fat32) {
            value &= 0x0FFFFFFF;
        }
        // The end marks are tested first. Of the rest, only numbers inside the heap survive as
        // links; a free entry, 0, turns into kBroken.
        m_next[cluster] = value >= endFrom ? kEnd : m_heap.holds(value) ? value : kBroken;
    }
}

bool chainRuns(const ClusterTable& table, UInt32 first, UInt64 clusters, bool contiguous, std::vector<ByteRun>& runs) {
    const ClusterHeap& heap = table.heap();
    runs.clear();
    if (clusters == 0) {
        return true;
    }
    // Capping the count at the heap's size also ends the walk below when the chain loops.
    if (!heap.holds(first) || clusters > heap.clusterCount) {
        return false;
    }
    if (contiguous) {
        // With 100 clusters the last one is number 101, so a file starting at 90 can have 12
        // clusters and no more.
        if (clusters > heap.clusterCount - (first - kFirstCluster)) {
            return false;
        }
        runs.push_back({heap.offsetOf(first), clusters * heap.clusterSize});
        return true;
    }
    UInt32 cluster = first;
    for (UInt64 count = 1;; ++count) {
        appendCluster(heap, cluster, runs);
        // Stops before the last cluster's own link is looked at, so a chain longer than asked for
        // is accepted.
        if (count == clusters) {
            break;
        }
        cluster = table.next(cluster);
        if (cluster == ClusterTable::kEnd || cluster == ClusterTable::kBroken) {
            return false;
        }
    }
    // A loop such as 5, 6, 5 passes the link checks but yields two runs covering cluster 5, which
    // is caught here.
    return runsAreDisjoint(runs);
}

bool wholeChainRuns(const ClusterTable& table, UInt32 first, UInt64 maxClusters, std::vector<bool>& used,
                    std::vector<ByteRun>& runs) {
    const ClusterHeap& heap = table.heap();
    runs.clear();
    UInt32 cluster = first;
    for (UInt64 count = 0; count < maxClusters; ++count) {
        // The mark also catches a chain that returns to itself, so no overlap check is needed
        // afterwards. Marks set before a failure remain set.
        if (!heap.holds(cluster) || used[cluster]) {
            return false;
        }
        used[cluster] = true;
        appendCluster(heap, cluster, runs);
        cluster = table.next(cluster);
        if (cluster == ClusterTable::kEnd) {
            return true;
        }
        if (cluster == ClusterTable::kBroken) {
            return false;
        }
    }
    // The limit was reached with no end mark; a chain of exactly maxClusters that does end has
    // already returned true.
    return false;
}

bool claimRuns(const ClusterHeap& heap, const std::vector<ByteRun>& runs, std::vector<bool>& used) {
    for (const ByteRun& run : runs) {
        // The inverse of offsetOf: a run starting three clusters past heap.offset begins at
        // cluster 5.
        const UInt64 first = (run.offset - heap.offset) / heap.clusterSize + kFirstCluster;
        for (UInt64 cluster = first; cluster < first + run.length / heap.clusterSize; ++cluster) {
            if (used[cluster]) {
                return false;
            }
            used[cluster] = true;
        }
    }
    return true;
}

HRESULT readRuns(BoundedReader& image, const std::vector<ByteRun>& runs, UInt64 length, std::vector<Byte>& data) {
    data.clear();
    for (const ByteRun& run : runs) {
        if (data.size() >= length) {
            break;
        }
        const UInt64 wanted = std::min(run.length, length - data.size());
        // Comparing by subtraction cannot overflow, and doing it before the resize keeps a forged
        // length from allocating more than the image holds.
        if (run.offset > image.size() || wanted > image.size() - run.offset) {
            return S_FALSE;
        }
        const std::size_t at = data.size();
        data.resize(at + static_cast<std::size_t>(wanted));
        if (const HRESULT read = image.readAt(run.offset, data.data() + at, static_cast<std::size_t>(wanted));
            read != S_OK) {
            return read;
        }
    }
    return S_OK;
}

HRESULT readTableBytes(BoundedReader& image, UInt64 offset, UInt64 wanted, std::vector<Byte>& table) {
    if (offset >= image.size()) {
        return S_FALSE;
    }
    table.resize(static_cast<std::size_t>(std::min(wanted, image.size() - offset)));
    std::size_t done = 0;
    const HRESULT read = image.readSome(offset, table.data(), table.size(), done);
    // ClusterTable derives its number of entries from the vector's size, so bytes that were not
    // read must not remain as zeros.
    table.resize(done);
    return read;
}

}  // namespace enginelib::fat
