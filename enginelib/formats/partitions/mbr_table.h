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

// True when the first sector holds a table by the MBR's own rules: the boot
// signature, status bytes 0x00 or 0x80, at least one entry, every entry of
// a known type, starting after sector 0, non-empty, within 32-bit sectors
// and overlapping no other. The image's length is no rule: a first-sector
// dump or a disk cut short still lists its partitions, which fail on
// extraction.
bool looksLikeMbr(const Byte* sector);

HRESULT readMbr(BoundedReader& disk, std::vector<Partition>& partitions);

}  // namespace enginelib::partitions
