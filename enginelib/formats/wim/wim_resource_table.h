// The resource table of a WIM image: where each blob's data lies, found by
// its hash, and the metadata resource of each image, in image order. A
// blob lies in a resource of its own, or inside a solid resource shared
// with others, at an offset of the data of the solid group it follows
// (several solid resources in a row read as one).
#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "enginelib/formats/wim/wim_layout.h"

namespace enginelib::wim {

struct BlobLocation {
    // The first resource and how many follow it as one run of data.
    UInt32 firstResource = 0;
    UInt32 resourceCount = 1;
    UInt64 offset = 0;
    UInt64 size = 0;
    Hash hash{};
    // Its data is in another part of a split image.
    bool elsewhere = false;
};

struct HashKey {
    std::size_t operator()(const Hash& hash) const;
};

struct ResourceTable {
    std::vector<ResourceHeader> resources;
    // How each resource is compressed, as far as the table and the solid
    // resources' own headers tell (for the items' method).
    std::vector<Compression> compressions;
    std::unordered_map<Hash, BlobLocation, HashKey> blobs;
    std::vector<BlobLocation> metadata;

    const BlobLocation* find(const Hash& hash) const;
    // "LZX", "XPRESS", ... or "Copy" for the blob's data.
    const char* methodOf(const BlobLocation& blob) const;
};

// S_OK and the table; S_FALSE when it does not lie in the file or is not
// made of whole entries; otherwise the stream's failure.
HRESULT readResourceTable(BoundedReader& file, const Header& header, ResourceTable& table);

}  // namespace enginelib::wim
