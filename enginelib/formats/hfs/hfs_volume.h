// An HFS or HFS+ volume: where its allocation blocks lie, its special
// files (catalog, extents overflow, attributes), and the extents overflow
// read once so that every fork can be completed from it.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "enginelib/formats/hfs/hfs_btree.h"
#include "enginelib/formats/hfs/hfs_fork.h"

namespace enginelib::hfs {

enum class ForkType : Byte { Data = 0x00, Resource = 0xFF };

// An HFS+ fork as records store it: the logical size, then eight extents
// of 32-bit fields (80 bytes).
Fork plusForkAt(const Byte* p);
// The three extents of 16-bit fields an HFS record keeps (12 bytes).
std::vector<Extent> classicExtentsAt(const Byte* p);

class Volume {
public:
    // Reads the volume header (HFS+ or HFSX) or master directory block
    // (HFS; an HFS+ volume it wraps is read instead), and the extents
    // overflow. S_OK, S_FALSE when the image holds no such volume, or a
    // stream failure.
    static HRESULT open(BoundedReader& image, Volume& volume);

    bool classic() const { return m_classic; }
    const Geometry& geometry() const { return m_geometry; }
    const Fork& catalog() const { return m_catalog; }
    const Fork& attributes() const { return m_attributes; }

    // Adds the extents the overflow file holds for `fork` of file `fileId`
    // to the ones its record had. False when they do not follow on.
    bool completeFork(UInt32 fileId, ForkType type, Fork& fork) const;

    // The number of allocation blocks the volume has.
    UInt64 totalBlocks() const { return m_totalBlocks; }

private:
    HRESULT openPlus(BoundedReader& image, UInt64 offset, const Byte* header);
    HRESULT openClassic(BoundedReader& image, const Byte* mdb);
    HRESULT readOverflow(BoundedReader& image, const Fork& extentsFile);

    bool m_classic = false;
    Geometry m_geometry;
    UInt64 m_totalBlocks = 0;
    Fork m_catalog;
    Fork m_attributes;
    // By file and fork: the extents of each overflow record, by the
    // fork-relative block it starts at.
    std::unordered_map<UInt64, std::map<UInt64, std::vector<Extent>>> m_overflow;
};

}  // namespace enginelib::hfs
