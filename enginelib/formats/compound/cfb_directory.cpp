#include "enginelib/formats/compound/cfb_directory.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::compound {
namespace {

constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kNameUnits = 32;

DirectoryEntry parseEntry(const Byte* bytes, bool sizes32) {
    DirectoryEntry entry;
    const std::size_t units = std::min<std::size_t>(le16(bytes + 0x40) / 2, kNameUnits);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = le16(bytes + 2 * i);
        if (unit == 0) {
            break;
        }
        entry.name.push_back(unit);
    }
    entry.type = bytes[0x42];
    entry.left = le32(bytes + 0x44);
    entry.right = le32(bytes + 0x48);
    entry.child = le32(bytes + 0x4C);
    std::memcpy(entry.classId.data(), bytes + 0x50, entry.classId.size());
    entry.creationTime = le64(bytes + 0x64);
    entry.modificationTime = le64(bytes + 0x6C);
    entry.startSector = le32(bytes + 0x74);
    entry.size = sizes32 ? le32(bytes + 0x78) : le64(bytes + 0x78);
    return entry;
}

bool listable(const DirectoryEntry& entry) {
    return entry.is(EntryType::kStorage) || entry.is(EntryType::kStream);
}

// The children of one storage in the tree's order (left, self, right),
// walked without recursion. Entries marked in `reached` are not taken
// again; `damaged` tells of a link out of the directory or back into it.
std::vector<UInt32> childrenInOrder(const std::vector<DirectoryEntry>& entries, UInt32 top,
                                    std::vector<bool>& reached, bool& damaged) {
    std::vector<UInt32> ordered;
    std::vector<UInt32> pending;
    // Takes `index` into the walk when it is a fresh entry.
    auto enter = [&](UInt32 index) {
        if (index == kNoEntry) {
            return false;
        }
        if (index >= entries.size() || reached[index]) {
            damaged = true;
            return false;
        }
        reached[index] = true;
        return true;
    };
    UInt32 current = enter(top) ? top : kNoEntry;
    while (current != kNoEntry || !pending.empty()) {
        while (current != kNoEntry) {
            pending.push_back(current);
            const UInt32 left = entries[current].left;
            current = enter(left) ? left : kNoEntry;
        }
        const UInt32 index = pending.back();
        pending.pop_back();
        if (listable(entries[index])) {
            ordered.push_back(index);
        } else {
            damaged = true;  // a free or second root entry inside the tree
        }
        const UInt32 right = entries[index].right;
        current = enter(right) ? right : kNoEntry;
    }
    return ordered;
}

}  // namespace

std::vector<DirectoryEntry> parseDirectory(const std::vector<Byte>& bytes, bool sizes32) {
    std::vector<DirectoryEntry> entries;
    entries.reserve(bytes.size() / kEntrySize);
    for (std::size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) {
        entries.push_back(parseEntry(&bytes[at], sizes32));
    }
    return entries;
}

std::vector<ReachedEntry> walkDirectory(const std::vector<DirectoryEntry>& entries, bool& rootDamaged) {
    std::vector<ReachedEntry> reachedEntries;
    rootDamaged = false;
    if (entries.empty()) {
        return reachedEntries;
    }
    std::vector<bool> reached(entries.size(), false);
    reached[0] = true;
    // Each storage whose children are still to list: its place in the
    // result (kAtRoot for the root), its entry and its depth.
    struct Storage {
        std::size_t listedAt;
        UInt32 index;
        std::size_t depth;
    };
    std::vector<Storage> storages{{ReachedEntry::kAtRoot, 0, 0}};
    while (!storages.empty()) {
        const Storage storage = storages.back();
        storages.pop_back();
        bool damaged = false;
        const std::vector<UInt32> children = childrenInOrder(entries, entries[storage.index].child, reached, damaged);
        if (storage.listedAt == ReachedEntry::kAtRoot) {
            rootDamaged = damaged;
        } else {
            reachedEntries[storage.listedAt].childrenDamaged = damaged;
        }
        // The storages met here are taken up in their order, after all of
        // this storage's children are listed.
        const std::size_t firstFound = storages.size();
        for (const UInt32 child : children) {
            reachedEntries.push_back({child, storage.listedAt, false});
            if (!entries[child].is(EntryType::kStorage)) {
                continue;
            }
            if (storage.depth + 1 >= kMaxDepth) {
                reachedEntries.back().childrenDamaged = entries[child].child != kNoEntry;
                continue;
            }
            storages.push_back({reachedEntries.size() - 1, child, storage.depth + 1});
        }
        std::reverse(storages.begin() + static_cast<std::ptrdiff_t>(firstFound), storages.end());
    }
    return reachedEntries;
}

}  // namespace enginelib::compound
