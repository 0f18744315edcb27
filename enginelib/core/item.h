// One item of an opened archive, as the reader listed it, so that every later
// question about it is answered from memory.
#pragma once

#include <optional>
#include <string>

#include "platform/win_types.h"

namespace enginelib {

struct Item {
    // Absent when the format stores no name (a bare compressed stream).
    std::optional<std::u16string> path;
    bool isDir = false;
    // The entry's data is a plain file's (not a device's, a socket's, a
    // link's...).
    bool isRegularFile = false;
    std::optional<UInt64> size;
    std::optional<FILETIME> cTime;
    std::optional<FILETIME> aTime;
    std::optional<FILETIME> mTime;
    std::optional<UInt32> attrib;
    // What the item takes up in the archive, where the format states it.
    std::optional<UInt64> packSize;
    // The CRC-32 of the data as the archive states it.
    std::optional<UInt32> crc;
    // How the data is stored, named as a user would ("Deflate", "LZX:21").
    std::optional<std::string> method;
    bool encrypted = false;
    // A hard link without data of its own reads the data of this item: an
    // earlier one, or in cpio the later name of the file stored with its data.
    std::optional<UInt32> dataFrom;
    // A hard link whose target is not among the items before it: its data
    // is not in the archive.
    bool linkUnresolved = false;
    // A symbolic link's data is its target, as the archive stores it.
    std::optional<std::string> linkTarget;
    // The result extraction reports without decoding: the archive's own
    // headers say this is an item that cannot be decoded here (for a
    // folder: what it holds could not all be listed).
    std::optional<Int32> failure;
};

// Converts Unix seconds and nanoseconds to a FILETIME, when the time can be
// represented at all (from 1601 on, and not absurdly far ahead).
std::optional<FILETIME> fileTimeFrom(Int64 seconds, long nanoseconds);

}  // namespace enginelib
