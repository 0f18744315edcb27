// A file entry (or extended file entry): what one file, folder or link is,
// its size, times and permissions, and where its data lies.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/udf/udf_descriptor.h"

namespace enginelib::udf {

enum FileType : Byte {
    kFolderType = 4,
    kFileType = 5,
    kBlockDeviceType = 6,
    kCharacterDeviceType = 7,
    kFifoType = 9,
    kSocketType = 10,
    kSymbolicLinkType = 12,
    kVirtualTableType = 248,
    kRealTimeFileType = 249,
    kMetadataFileType = 250,
    kMetadataMirrorType = 251,
};

// How the entry's allocation descriptors are written (the low bits of its
// ICB flags); Embedded means the data itself stands in their place.
enum class Allocation { Short, Long, Extended, Embedded };

struct FileEntry {
    Byte fileType = 0;
    UInt16 icbFlags = 0;
    UInt32 permissions = 0;
    UInt64 size = 0;
    std::optional<UnixTime> accessed;
    std::optional<UnixTime> modified;
    std::optional<UnixTime> created;
    Allocation allocation = Allocation::Short;
    // The allocation descriptors, or the embedded data.
    std::vector<Byte> descriptors;
};

class Volume;

// Reads the entry of the ICB at `address`, following indirect entries.
// S_OK, S_FALSE when no valid entry is there, or a stream failure.
HRESULT readFileEntry(BoundedReader& image, const Volume& volume, BlockAddress address, FileEntry& entry);

// The Unix mode (type and permission bits) of an entry.
UInt32 unixModeOf(const FileEntry& entry);

}  // namespace enginelib::udf
