// The leaf records of an HFS or HFS+ B-tree (catalog, extents overflow,
// attributes), read along the leaf chain the header node starts.
#pragma once

#include <functional>

#include "enginelib/formats/hfs/hfs_fork.h"

namespace enginelib::hfs {

// One leaf record: its key (after the key length) and its data.
struct LeafRecord {
    const Byte* key = nullptr;
    std::size_t keyLength = 0;
    const Byte* data = nullptr;
    std::size_t dataLength = 0;
};

enum class KeyStyle {
    Classic,  // a one-byte key length; the data starts at an even offset
    Plus,     // a two-byte key length
};

// Calls `visit` for each leaf record in key order. S_OK; S_FALSE when the
// tree is damaged (a node that does not check, a chain that loops); or a
// stream failure. Records of nodes before the damage were visited.
HRESULT visitLeafRecords(BoundedReader& image, const Geometry& geometry, const Fork& tree, KeyStyle style,
                         const std::function<void(const LeafRecord&)>& visit);

}  // namespace enginelib::hfs
