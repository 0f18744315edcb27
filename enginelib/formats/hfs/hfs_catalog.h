// The catalog of an HFS or HFS+ volume read whole: every folder and file
// record, and which folder holds each.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "enginelib/formats/hfs/hfs_volume.h"

namespace enginelib::hfs {

constexpr UInt32 kRootFolderId = 2;

struct CatalogEntry {
    UInt32 parentId = 0;
    std::u16string name;
    bool folder = false;
    UInt32 id = 0;
    // Seconds since 1904 (0: not set).
    UInt32 created = 0;
    UInt32 modified = 0;
    UInt32 accessed = 0;
    // HFS+ only: the BSD owner's mode (0: none set) and flags, and the
    // field a hard link keeps its inode number in.
    UInt16 mode = 0;
    Byte ownerFlags = 0;
    UInt32 special = 0;
    UInt32 fileType = 0;
    UInt32 creator = 0;
    Fork data;
    Fork resource;
};

struct Catalog {
    std::vector<CatalogEntry> entries;
    // The entries each folder holds, by the folder's id, in key order.
    std::unordered_map<UInt32, std::vector<std::size_t>> children;
};

// Reads every leaf record. S_OK (a damaged tree keeps what was read before
// the damage, and says so in `damaged`), S_FALSE when nothing could be
// read, or a stream failure.
HRESULT readCatalog(BoundedReader& image, const Volume& volume, Catalog& catalog, bool& damaged);

}  // namespace enginelib::hfs
