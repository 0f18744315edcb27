// A SquashFS directory's listing in the directory table: runs of entries,
// each run under a header naming the inode table block its entries' inodes
// are in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "enginelib/formats/squashfs/squashfs_inodes.h"

namespace enginelib::squashfs {

struct DirectoryEntry {
    std::string name;
    UInt64 inodeReference = 0;
};

// Appends the entries of `directory` to `entries`, taking each from
// `budget` (the entries the image can hold, shared by every listing of one
// walk). S_FALSE when the listing is damaged, lies outside its table, or
// the budget runs out; otherwise the stream's status.
HRESULT readDirectory(MetadataReader& metadata, const Superblock& superblock, const Inode& directory,
                      std::size_t& budget, std::vector<DirectoryEntry>& entries);

}  // namespace enginelib::squashfs
