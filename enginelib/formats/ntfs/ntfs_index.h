// A folder's names: the entries of its $I30 index, from the index root and
// the index records of the B+ tree below it.
#pragma once

#include <string>
#include <vector>

#include "enginelib/formats/ntfs/ntfs_volume.h"

namespace enginelib::ntfs {

struct IndexEntry {
    UInt64 reference = 0;  // the named file's record and sequence numbers
    std::u16string name;
};

// Lists the names of folder `folder`, leaving out the DOS 8.3 names of files
// that have a long name as well. S_FALSE when the index is damaged (an
// index record failing its fixups, a loop in the tree, an entry overrunning
// its node, more nodes than the image holds, more than `maxEntries` names).
HRESULT readFolderIndex(const Volume& volume, BoundedReader& reader, const File& folder, std::size_t maxEntries,
                        std::vector<IndexEntry>& entries);

}  // namespace enginelib::ntfs
