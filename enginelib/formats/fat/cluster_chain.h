// The cluster heap that FAT and exFAT volumes share: numbered clusters
// after the file allocation table, which links each cluster of a file to
// the next. Every cluster number read from the image is checked here
// against the clusters the volume has, and every chain is bounded by their
// count, so that a forged table can neither run past the image nor loop.
#pragma once

#include <cstddef>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::fat {

// The first data cluster's number: 0 and 1 are the table's own entries.
inline constexpr UInt32 kFirstCluster = 2;

// One run of contiguous clusters, in bytes of the image.
struct ByteRun {
    UInt64 offset = 0;
    UInt64 length = 0;
};

// Where the clusters lie in the image.
struct ClusterHeap {
    UInt64 offset = 0;       // of cluster 2
    UInt64 clusterSize = 0;  // bytes
    UInt32 clusterCount = 0;

    bool holds(UInt64 cluster) const {
        return cluster >= kFirstCluster && cluster - kFirstCluster < clusterCount;
    }
    UInt64 offsetOf(UInt32 cluster) const { return offset + UInt64{cluster - kFirstCluster} * clusterSize; }
};

// The allocation table, each entry decoded to what it means.
class ClusterTable {
public:
    // What an entry holds besides the next cluster's number.
    static constexpr UInt32 kEnd = 0xFFFFFFFF;    // the chain's last cluster
    static constexpr UInt32 kBroken = 0xFFFFFFFE;  // free, bad or reserved: no chain goes on from here

    // `entryBits`: 12, 16 or 32 (FAT32 keeps 28 of them, `fat32` says so).
    // `table`: the table's bytes as the image holds them; the heap is
    // taken to end at the last cluster they have an entry for.
    ClusterTable(const std::vector<Byte>& table, int entryBits, bool fat32, const ClusterHeap& heap);

    // The cluster after `cluster` (which the heap holds), kEnd or kBroken.
    UInt32 next(UInt32 cluster) const { return m_next[cluster]; }
    const ClusterHeap& heap() const { return m_heap; }

private:
    ClusterHeap m_heap;
    std::vector<UInt32> m_next;
};

// The runs of the first `clusters` clusters of the chain from `first`
// (through the table, or the contiguous clusters from `first` when
// `contiguous`). False when the chain is damaged: a cluster outside the
// heap, a broken link, a cluster met twice, or a chain that ends first.
bool chainRuns(const ClusterTable& table, UInt32 first, UInt64 clusters, bool contiguous, std::vector<ByteRun>& runs);

// The runs of a whole chain, up to its end, of at most `maxClusters`
// clusters (a folder's, whose length the table alone states). Each cluster
// must not be marked in `used`, and is marked there: no two folders share
// a cluster, so that listing every folder of a forged image reads each
// cluster once at most. False when the chain is damaged or too long.
bool wholeChainRuns(const ClusterTable& table, UInt32 first, UInt64 maxClusters, std::vector<bool>& used,
                    std::vector<ByteRun>& runs);

// Marks the clusters of `runs` in `used`; false when one was marked already.
bool claimRuns(const ClusterHeap& heap, const std::vector<ByteRun>& runs, std::vector<bool>& used);

// Reads the allocation table's bytes: `wanted` of them at `offset`, or what
// a cut image keeps of them (the clusters whose entries are gone are in no
// chain). S_FALSE when the table starts past the image.
HRESULT readTableBytes(BoundedReader& image, UInt64 offset, UInt64 wanted, std::vector<Byte>& table);

// Reads the runs' bytes, `length` of them at most, into `data`. S_FALSE
// when they do not all lie inside the image.
HRESULT readRuns(BoundedReader& image, const std::vector<ByteRun>& runs, UInt64 length, std::vector<Byte>& data);

}  // namespace enginelib::fat
