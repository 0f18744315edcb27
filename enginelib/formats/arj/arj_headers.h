// ARJ's headers: the archive's main header, then one local header before
// each file's data. Each basic header carries a CRC-32 and may be followed
// by extended headers (with CRCs of their own).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::arj {

inline constexpr Byte kGarbledFlag = 0x01;
inline constexpr Byte kVolumeFlag = 0x04;     // continued in the next volume
inline constexpr Byte kExtFileFlag = 0x08;    // continued from the previous volume
inline constexpr Byte kPathSymbolFlag = 0x10;  // '\' already turned into '/'

enum class FileType : Byte {
    kBinary = 0,
    kText = 1,
    kComment = 2,  // the main header's
    kDirectory = 3,
    kVolumeLabel = 4,
    kChapterLabel = 5,
    kUnixSpecial = 6,  // links, devices
};

enum class HostOs : Byte { kMsDos = 0, kUnix = 2, kOs2 = 5, kNext = 8, kWin95 = 10, kWin32 = 11 };

// One basic header as stored, with its extended headers.
struct BasicHeader {
    UInt64 offset = 0;      // of its signature
    UInt64 end = 0;         // just past its last extended header
    std::vector<Byte> bytes;  // from first_hdr_size through the comment
    std::vector<std::vector<Byte>> extended;
    bool crcGood = false;

    // The fixed part (up to first_hdr_size) has `count` bytes at `at`.
    bool hasField(std::size_t at, std::size_t count) const;
    Byte byte(std::size_t at) const { return bytes[at]; }
    UInt16 u16(std::size_t at) const;
    UInt32 u32(std::size_t at) const;
    // The name and the comment after the fixed part (NUL-terminated).
    std::string name() const;
};

enum class HeaderRead { kHeader, kEnd, kNone };

// Reads the basic header at `offset`: kHeader (crcGood tells whether its
// CRC matched), kEnd for the end marker (a size of 0), kNone when no
// header is there. Extended headers whose CRC fails end the header.
HRESULT readBasicHeader(BoundedReader& archive, UInt64 offset, BasicHeader& header, HeaderRead& read);

// The next offset after `from` where a basic header with a good CRC
// starts, or none. Each candidate's header bytes are taken from `budget`
// (bytes checked over all searches of one listing): a run of forged
// signatures ends the search once it is spent.
HRESULT findNextHeader(BoundedReader& archive, UInt64 from, UInt64& budget, std::optional<UInt64>& found);

// What a local header says.
struct LocalHeader {
    Byte hostOs = 0;
    Byte flags = 0;
    Byte method = 0;
    Byte fileType = 0;
    Byte passwordModifier = 0;
    UInt32 modified = 0;
    UInt32 packedSize = 0;
    UInt32 originalSize = 0;
    UInt32 crc = 0;
    UInt16 accessMode = 0;
    std::optional<UInt32> accessed;
    std::optional<UInt32> created;
    std::string name;
    // Where the packed data starts.
    UInt64 dataOffset = 0;
    std::optional<std::string> linkTarget;
};

LocalHeader parseLocalHeader(const BasicHeader& header);

// The main header's encryption version (0 and 1: the plain garbling).
Byte encryptionVersion(const BasicHeader& mainHeader);

}  // namespace enginelib::arj
