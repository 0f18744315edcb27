// Zip archives built field by field, so that a test knows where every
// header lies and can forge any of them: stored and deflated members, zip64
// fields, zip64 end records, data before the archive, a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::vector<std::uint8_t> data;    // the member's content
    std::vector<std::uint8_t> packed;  // what the archive stores
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint16_t flags = 0;
    bool zip64 = false;  // sizes (and the offset) in zip64 extra fields
};

ZipEntry storedEntry(std::string name, std::vector<std::uint8_t> data);
ZipEntry deflatedEntry(std::string name, std::vector<std::uint8_t> data, int level = 6);

struct ZipOptions {
    std::vector<std::uint8_t> prefix;  // put before the archive, its offsets left as they are
    std::string comment;
    bool zip64End = false;          // zip64 end record and locator, the classic fields saturated
    bool reverseDirectory = false;  // directory entries in the opposite order of the data
};

// A built archive and where its parts are (offsets without the prefix).
struct ZipLayout {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> locals;
    std::vector<std::size_t> centrals;  // in the order of the entries given
    std::size_t directory = 0;
    std::size_t zip64Record = 0;
    std::size_t locator = 0;
    std::size_t end = 0;
};

// Every member a regular file with one date and time; no entries makes an
// empty archive (its end record alone).
ZipLayout buildZip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

}  // namespace testsupport
