// A non-resident attribute's runs: which clusters of the volume hold which
// clusters of the attribute. Each run's cluster is stored as a signed
// delta from the previous run's; a run without one is sparse (zeros).
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::ntfs {

struct Run {
    UInt64 vcn = 0;     // the attribute's cluster where the run starts
    UInt64 length = 0;  // in clusters
    std::optional<UInt64> lcn;  // the volume's cluster; none for a sparse run
};

// Decodes the mapping pairs in [data, data + size) of the attribute extent
// that starts at `firstVcn`, appending to `runs`. False when they are
// damaged: they run past their bytes, go below cluster 0, overflow, or
// would hold more clusters than `maxClusters` (the volume's count, for
// allocated runs; the attribute's highest VCN bounds the rest).
bool decodeRuns(const Byte* data, std::size_t size, UInt64 firstVcn, UInt64 lastVcn, UInt64 totalClusters,
                std::vector<Run>& runs);

// The run holding `vcn`, or null. `runs` are sorted by vcn.
const Run* runAt(const std::vector<Run>& runs, UInt64 vcn);

// Reads `count` bytes at byte `offset` of the attribute mapped by `runs`
// (sparse ranges read as zeros). S_FALSE when the range is not all mapped
// or lies outside the volume.
HRESULT readMapped(BoundedReader& volume, const std::vector<Run>& runs, UInt32 clusterSize, UInt64 offset, Byte* out,
                   std::size_t count);

}  // namespace enginelib::ntfs
