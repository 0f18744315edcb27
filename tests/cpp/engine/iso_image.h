// ISO 9660 images laid out by hand for the ISO guard's tests: a primary
// volume whose root directory holds one file, "A;1", with the system use
// entries a test gives it, and optionally a Joliet volume over the same
// file.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"

namespace enginetest::isoimage {

constexpr std::size_t kSector = 2048;
constexpr UInt32 kRootSector = 19;
constexpr UInt32 kContinuationSector = 20;
constexpr UInt32 kDataSector = 21;
constexpr UInt32 kJolietRootSector = 22;
constexpr UInt32 kSectors = 24;  // libarchive wants 16 + 8 sectors to bid
inline const std::string kFileData = "hello";

// Rock Ridge file modes ("PX").
constexpr UInt32 kRegularMode = 0100644;
constexpr UInt32 kSymlinkMode = 0120777;

// "SP": SUSP is on, nothing skipped.
Bytes suspIndicatorEntry();
// A system use entry of version 1.
Bytes suspEntry(char a, char b, const Bytes& data = {});
// "NM": part of the name; `continues` says more follows.
Bytes nameEntry(const std::string& part, bool continues);
// "CE": the continuation area at (sector, offset) of `size` bytes.
Bytes continuationEntry(UInt32 sector, UInt32 offset, UInt32 size);
// "SL": a symbolic link to `target`, one component.
Bytes symlinkEntry(const std::string& target);
// "PX": the file's mode.
Bytes modeEntry(UInt32 mode);
// "ST": the end of the entries.
Bytes endEntry();
Bytes joined(std::initializer_list<Bytes> parts);

struct Layout {
    // The entries of the root's "." record after its "SP" entry; without
    // "SP" (`susp` false) the image has no system use entries at all.
    bool susp = true;
    Bytes rootEntries = suspEntry('R', 'R', {0x81});
    Bytes fileEntries;
    // Bytes placed in the continuation sector, at their offsets.
    std::vector<std::pair<UInt32, Bytes>> continuation;
    bool joliet = false;
    // The Joliet root lies before the primary one (their sectors swap).
    bool jolietFirst = false;
    // The system use of the Joliet root's "." record.
    Bytes jolietRootEntries;
};

Bytes isoImage(const Layout& layout);

}  // namespace enginetest::isoimage
