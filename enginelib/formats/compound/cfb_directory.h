// The directory of a compound file: 128-byte entries, each storage's
// children kept as a red-black tree of siblings under its child link.
// The walk marks every entry it reaches, so a forged link back into the
// tree neither loops nor lists an entry twice.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::compound {

inline constexpr UInt32 kNoEntry = 0xFFFFFFFF;

enum class EntryType : Byte { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct DirectoryEntry {
    std::u16string name;  // as stored, without its terminator
    Byte type = 0;
    UInt32 left = kNoEntry;
    UInt32 right = kNoEntry;
    UInt32 child = kNoEntry;
    std::array<Byte, 16> classId{};
    UInt64 creationTime = 0;
    UInt64 modificationTime = 0;
    UInt32 startSector = 0;
    UInt64 size = 0;

    bool is(EntryType kind) const { return type == static_cast<Byte>(kind); }
};

// Every entry of the directory's bytes; `sizes32` keeps only the low half
// of each size (version 3 files).
std::vector<DirectoryEntry> parseDirectory(const std::vector<Byte>& bytes, bool sizes32);

// Storages nested deeper than this are listed without what they hold
// (and marked damaged): no real file comes near, and each level lengthens
// the path of every item below it.
inline constexpr std::size_t kMaxDepth = 32;

// One storage or stream reached from the root.
struct ReachedEntry {
    static constexpr std::size_t kAtRoot = ~std::size_t{0};

    UInt32 index = 0;
    // The place of its storage in the walk's result, or kAtRoot.
    std::size_t parent = kAtRoot;
    // For a storage: a link among its children led nowhere or back, or it
    // lies too deep for them to be listed.
    bool childrenDamaged = false;
};

// Storages and streams under the root (entry 0), each storage before what
// it holds, siblings in the tree's order. `rootDamaged` tells whether the
// root's own children had a bad link.
std::vector<ReachedEntry> walkDirectory(const std::vector<DirectoryEntry>& entries, bool& rootDamaged);

}  // namespace enginelib::compound
