// The entries of ext directories: linear blocks of records (inode,
// record length, name length, file type, name). An htree directory's index
// lives in blocks that read as one empty record, and metadata_csum's tail
// is a record of inode 0: both are skipped with every record of inode 0.
#pragma once

#include <string>
#include <vector>

#include "enginelib/formats/ext/ext_inode.h"

namespace enginelib::ext {

struct DirectoryEntry {
    UInt32 inode = 0;
    std::string name;
};

// Appends the named entries of one directory block (or of an inline
// directory's area) to `entries`. False when its records are damaged.
bool parseDirectoryBlock(const Volume& volume, const Byte* data, std::size_t size,
                         std::vector<DirectoryEntry>& entries);

// Reads every entry of directory `inode`. S_OK; S_FALSE when the directory
// is damaged; or the stream's failure.
HRESULT readDirectory(const Volume& volume, BoundedReader& reader, const Inode& inode,
                      std::vector<DirectoryEntry>& entries);

}  // namespace enginelib::ext
