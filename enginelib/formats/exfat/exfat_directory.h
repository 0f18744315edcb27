// The entries of one exFAT folder: entry sets of a File entry, a Stream
// Extension and File Name entries, each set checked by its checksum. The
// allocation bitmap, the up-case table, the volume label and deleted sets
// are no items.
#pragma once

#include <vector>

#include "enginelib/core/folder_tree.h"
#include "enginelib/formats/fat/cluster_volume_reader.h"

namespace enginelib::exfat {

inline constexpr std::size_t kExFatEntrySize = 32;

// Appends the entries of the folder whose records are `records`, and whose
// id is `folderId`, to `entries`. A set whose checksum fails is listed as a
// failing item when its name can be read (a folder so listed is not
// entered); when not even that can be read, `damaged` is set.
void parseExFatFolder(const std::vector<Byte>& records, UInt64 folderId,
                      std::vector<FolderEntry<fat::ClusterFile>>& entries, bool& damaged);

}  // namespace enginelib::exfat
