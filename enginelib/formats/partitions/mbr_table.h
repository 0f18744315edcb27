// The MBR partition table (512-byte sectors): the four primary entries in
// table order, empty ones (type 0) skipped, then the logical partitions of
// the extended partition's chain of EBRs. The chain is bounded: it ends on
// a link seen before, a link outside the disk, or after kMaxLogicals links.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/partitions/partition_ranges.h"

namespace enginelib::partitions {

constexpr std::size_t kMaxLogicals = 128;

// True when the first sector's table is plausible: the boot signature,
// status bytes 0x00 or 0x80, at least one non-empty entry, every entry
// starting inside the disk. The MBR reader itself asks all but the last:
// a disk cut short still lists its partitions.
bool looksLikeMbr(const Byte* sector, UInt64 diskSize);

HRESULT readMbr(BoundedReader& disk, std::vector<Partition>& partitions);

}  // namespace enginelib::partitions
