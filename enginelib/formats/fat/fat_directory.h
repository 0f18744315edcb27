// The entries of one FAT folder, from its 32-byte records: 8.3 names with
// the lower-case flags, VFAT long names checked against their short name,
// times and attributes as stored. Deleted entries and the volume label are
// no items; "." and ".." are left to the walk.
#pragma once

#include <vector>

#include "enginelib/core/folder_tree.h"
#include "enginelib/formats/fat/cluster_volume_reader.h"

namespace enginelib::fat {

inline constexpr std::size_t kFatEntrySize = 32;

// Appends the entries of the folder whose records are `records` to
// `entries`. A folder's id is its first cluster; `fat32` says whether the
// high half of the cluster number is kept.
void parseFatFolder(const std::vector<Byte>& records, bool fat32, std::vector<FolderEntry<ClusterFile>>& entries);

}  // namespace enginelib::fat
