// The Apple partition map: block 0 ("ER") gives the block size, the map's
// entries ("PM") follow from block 1, as many as the first entry's map
// count says (bounded by the image's size; the map ends early at a block
// that is not an entry). Every entry is listed, the map's own included,
// named by its name field, else by its type field (Apple_HFS, ...).
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/partitions/partition_ranges.h"

namespace enginelib::partitions {

HRESULT readApm(BoundedReader& disk, std::vector<Partition>& partitions);

}  // namespace enginelib::partitions
