// An NTFS volume: its geometry, its master file table, and a file's
// attributes gathered from its base record and, through an attribute list,
// from its extension records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/ntfs/ntfs_boot_sector.h"
#include "enginelib/formats/ntfs/ntfs_record.h"
#include "enginelib/formats/ntfs/ntfs_runlist.h"

namespace enginelib::ntfs {

constexpr UInt64 kRootRecord = 5;
// Records 0 to 15 are the volume's own metadata files ($MFT ... $Extend
// and reserved ones), not the user's.
constexpr UInt64 kFirstUserRecord = 16;

// One attribute's whole value: resident bytes, or the runs of all its
// extents in VCN order.
struct Stream {
    bool resident = true;
    std::vector<Byte> value;
    std::vector<Run> runs;
    UInt16 flags = 0;
    UInt16 compressionUnit = 0;
    UInt64 dataSize = 0;
    UInt64 initializedSize = 0;
};

struct File {
    UInt64 number = 0;
    FileRecord record;  // the base record; its attributes include the extensions'

    const Attribute* find(UInt32 type, const std::u16string& name = {}) const;
};

struct Volume {
    Geometry geometry;
    UInt64 totalClusters = 0;
    std::vector<Run> mftRuns;
    UInt64 recordCount = 0;
};

// Reads the boot sector and the master file table's own record. S_FALSE
// when this is not an NTFS volume or its MFT cannot be found.
HRESULT openVolume(BoundedReader& reader, Volume& volume);

// Reads file record `number` with its fixups applied. S_FALSE when it lies
// outside the MFT or is damaged.
HRESULT readRecord(const Volume& volume, BoundedReader& reader, UInt64 number, FileRecord& record);

// Reads base record `number` and the extension records its attribute list
// names. S_FALSE when a record is damaged, not in use, or not a base record.
HRESULT readFile(const Volume& volume, BoundedReader& reader, UInt64 number, File& file);

// The value of the attribute `type` named `name`: S_FALSE when it is not
// there or its extents are damaged.
HRESULT streamOf(const Volume& volume, const File& file, UInt32 type, const std::u16string& name, Stream& stream);

// Reads a whole small stream (an attribute list, an index root, a reparse
// point) of at most `maxSize` bytes. S_FALSE when it is larger or damaged.
HRESULT readSmallStream(const Volume& volume, BoundedReader& reader, const Stream& stream, std::size_t maxSize,
                        std::vector<Byte>& bytes);

}  // namespace enginelib::ntfs
