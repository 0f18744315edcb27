// ISO 9660 directory records and their system use entries (SUSP, Rock
// Ridge), read as libarchive 3.6.2 reads them; shared by the ISO guard's
// checks.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::iso {

// Directory record fields.
constexpr std::size_t kExtentOffset = 2;
constexpr std::size_t kDataLengthOffset = 10;
constexpr std::size_t kFlagsOffset = 25;
constexpr std::size_t kNameLengthOffset = 32;
constexpr std::size_t kNameOffset = 33;
constexpr std::size_t kMinRecordLength = 34;
constexpr Byte kDirectoryFlag = 0x02;

// Every entry: two letters, its length, its version, then its data.
constexpr std::size_t kEntryHeader = 4;
constexpr std::size_t kContinuationData = 24;  // "CE": block, offset, size
constexpr std::size_t kChildLinkData = 8;      // "CL": block
constexpr std::array<unsigned char, 6> kSuspIndicator{'S', 'P', 7, 1, 0xBE, 0xEF};
constexpr std::size_t kSuspIndicatorLength = 7;

// Calls `visit(letter0, letter1, version, data, dataLength)` for each entry
// in [p, end), with libarchive's own checks on where the entries end.
// Returns true when an "ST" entry ended them.
template <class Visit>
bool forEachEntry(const unsigned char* p, const unsigned char* end, Visit&& visit) {
    auto isLetter = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
    while (end - p >= static_cast<std::ptrdiff_t>(kEntryHeader) && isLetter(p[0]) && isLetter(p[1]) &&
           p[2] >= kEntryHeader && p[2] <= end - p) {
        if (p[0] == 'S' && p[1] == 'T' && p[2] == kEntryHeader && p[3] == 1) {
            return true;
        }
        visit(p[0], p[1], p[3], p + kEntryHeader, static_cast<std::size_t>(p[2] - kEntryHeader));
        p += p[2];
    }
    return false;
}

// The entries after which libarchive treats the image as Rock Ridge.
inline bool isRockRidgeEntry(unsigned char a, unsigned char b, unsigned char version, std::size_t length) {
    if (version != 1) {
        return false;
    }
    const bool childLink = a == 'C' && b == 'L' && length == kChildLinkData;
    const bool device = a == 'P' && b == 'N' && length == 16;
    const bool anyLength = (a == 'N' && b == 'M') || (a == 'P' && b == 'X') || (a == 'R' && b == 'E') ||
                           (a == 'S' && b == 'L') || (a == 'T' && b == 'F');
    return childLink || device || anyLength;
}

}  // namespace enginelib::iso
