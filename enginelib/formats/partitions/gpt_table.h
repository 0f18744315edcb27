// The GUID partition table, of 512-byte or 4096-byte sectors: the header at
// LBA 1 (looked for at byte 512, then at byte 4096, which tells the sector
// size; its signature, its CRC-32, an entry size of at least 128 bytes, an
// entry array that lies inside the image) and the entry array (its
// CRC-32). Used
// entries (a non-zero type GUID) are listed in table order, named by the
// partition's UTF-16 name, else by a short name of its type, else by the
// type GUID's text. When the primary table (header or entries) fails its
// checks, the backup table, whose header is the disk's last sector, is
// read instead; when both fail, there is no table.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/partitions/partition_ranges.h"

namespace enginelib::partitions {

HRESULT readGpt(BoundedReader& disk, std::vector<Partition>& partitions);

// The name GPT tools give a partition type, or the GUID as text
// ("0FC63DAF-8483-4772-8E79-3D69D8477DE4") when it is not a common one.
std::u16string gptTypeName(const Byte* typeGuid);

}  // namespace enginelib::partitions
