// The native holder of one opened archive: a private copy of the bytes and
// what was listed from them at construction.
#pragma once

#include <vector>

#include "archive/bit_archive_info.h"
#include "archive/bit_archive_item.h"

namespace tobrix {

struct MemArchive {
    // Opens and lists `bytes`; throws what the archive layer throws.
    explicit MemArchive(std::vector<Byte> bytes);

    MemArchive(const MemArchive&) = delete;
    MemArchive& operator=(const MemArchive&) = delete;

    // The engine keeps reading through `info` from these bytes, so they are
    // declared (and built) first and destroyed last.
    const std::vector<Byte> buffer;
    arc::BitArchiveInfo info;
    const arc::BitPropertyMap properties;
    const std::vector<arc::BitArchiveItem> items;
    const std::size_t count;
};

}  // namespace tobrix
