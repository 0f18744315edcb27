// What every partition table comes to: a list of byte ranges of the disk
// image, each one item named "<index>.<name>". The reader over such a list
// lists the ranges as they are (overlapping ones too) and copies each one's
// bytes, in chunks; a range that runs past the end of the image keeps its
// declared size and fails on extraction (kDataError) rather than coming
// back short.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/format_reader.h"
#include "enginelib/core/bounded_reader.h"

namespace enginelib::partitions {

struct Partition {
    // The type's short name or the partition's own name, without the index.
    std::u16string name;
    UInt64 offset = 0;
    UInt64 size = 0;
};

// Reads a partition table from the image into `partitions`. S_FALSE when
// the image holds no such table; any other status is the stream's failure.
using TableParser = std::function<HRESULT(BoundedReader& disk, std::vector<Partition>& partitions)>;

// A reader that lists the partitions `parse` finds.
std::unique_ptr<FormatReader> makePartitionReader(TableParser parse);

// The item name of the partition at `index`: "<index>.<name>".
std::u16string itemName(std::size_t index, const std::u16string& name);

// ASCII (or Latin-1) bytes as UTF-16, up to the first zero byte.
std::u16string latin1Name(const Byte* bytes, std::size_t count);

}  // namespace enginelib::partitions
