/*
 * Turns the leaf records of a volume's catalog tree into a flat list of entries, plus an index
 * from each parent id to the entries below it. readCatalog picks the key style and the parser by
 * the kind of volume, and visitLeafRecords feeds it one record at a time. A parser returns false
 * for a record that is too short or is neither a folder nor a file, and the half-filled entry is
 * then dropped. Names are decoded into the entry during the callback, so nothing in the catalog
 * points into the tree's buffer.
 */
#include "enginelib/formats/hfs/hfs_catalog.h"

#include <cstdint>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/hfs/hfs_names.h"

namespace enginelib::hfs {
namespace {

enum RecordType : Int32 { kFolderRecord = 1, kFileRecord = 2 };
constexpr std::size_t kPlusFolderSize = 88;
// The resource fork at 168 takes the last 80 bytes, as the data fork at 88 takes the 80 before it.
constexpr std::size_t kPlusFileSize = 248;
constexpr std::size_t kClassicFolderSize = 70;
constexpr std::size_t kClassicFileSize = 102;

// HFS+: parent id, then the name as a count of UTF-16 units and the units.
bool parsePlusKey(const LeafRecord& record, CatalogEntry& entry) {
    if (record.keyLength < 6) {
        return false;
    }
    entry.parentId = be32(record.key);
    const std::size_t units = be16(record.key + 4);
    // The unit count comes from the volume, so it is held against the key: a name of 5 units needs
    // 6 + 10 = 16 bytes.
    if (6 + 2 * units > record.keyLength) {
        return false;
    }
    entry.name = decodeUtf16BeName(record.key + 6, units);
    return true;
}

bool parsePlusRecord(const LeafRecord& record, CatalogEntry& entry) {
    const Byte* p = record.data;
    if (record.dataLength < 2) {
        return false;
    }
    const Int32 type = static_cast<std::int16_t>(be16(p));
    // Other types, such as the thread records a catalog also holds, are passed over and do not
    // count as damage.
    if (type != kFolderRecord && type != kFileRecord) {
        return false;
    }
    entry.folder = type == kFolderRecord;
    // The size check covers every fixed offset read below, up to the end of the second fork for a
    // file.
    if (record.dataLength < (entry.folder ? kPlusFolderSize : kPlusFileSize) || !parsePlusKey(record, entry)) {
        return false;
    }
    entry.id = be32(p + 8);
    entry.created = be32(p + 12);
    entry.modified = be32(p + 16);
    entry.accessed = be32(p + 24);
    entry.ownerFlags = p[41];
    entry.mode = be16(p + 42);
    entry.special = be32(p + 44);
    entry.fileType = be32(p + 48);
    entry.creator = be32(p + 52);
    if (!entry.folder) {
        entry.data = plusForkAt(p + 88);
        entry.resource = plusForkAt(p + 168);
    }
    return true;
}

// HFS: parent id, then the name as a Pascal string.
bool parseClassicRecord(const LeafRecord& record, CatalogEntry& entry) {
    const Byte* p = record.data;
    if (record.keyLength < 6 || record.dataLength < 2) {
        return false;
    }
    const Int32 type = static_cast<signed char>(p[0]);
    if (type != kFolderRecord && type != kFileRecord) {
        return false;
    }
    entry.folder = type == kFolderRecord;
    if (record.dataLength < (entry.folder ? kClassicFolderSize : kClassicFileSize)) {
        return false;
    }
    entry.parentId = be32(record.key + 1);
    const std::size_t nameLength = record.key[5];
    // The key starts with a byte that is not used here, then the parent id at 1 and the name's
    // length at 5; a name of 5 bytes needs a key of 11.
    if (6 + nameLength > record.keyLength) {
        return false;
    }
    entry.name = decodeMacRomanName(record.key + 6, nameLength);
    if (entry.folder) {
        entry.id = be32(p + 6);
        entry.created = be32(p + 10);
        entry.modified = be32(p + 14);
        return true;
    }
    entry.fileType = be32(p + 4);
    entry.creator = be32(p + 8);
    entry.id = be32(p + 20);
    // Each fork's logical size and its extents stand apart in the record; the fields that only
    // HFS+ has keep their defaults.
    entry.data = Fork{be32(p + 26), classicExtentsAt(p + 74)};
    entry.resource = Fork{be32(p + 36), classicExtentsAt(p + 86)};
    entry.created = be32(p + 44);
    entry.modified = be32(p + 48);
    return true;
}

}  // namespace

HRESULT readCatalog(BoundedReader& image, const Volume& volume, Catalog& catalog, bool& damaged) {
    const KeyStyle style = volume.classic() ? KeyStyle::Classic : KeyStyle::Plus;
    const HRESULT visited = visitLeafRecords(image, volume.geometry(), volume.catalog(), style,
                                             [&](const LeafRecord& record) {
                                                 CatalogEntry entry;
                                                 const bool parsed = volume.classic()
                                                                         ? parseClassicRecord(record, entry)
                                                                         : parsePlusRecord(record, entry);
                                                 if (parsed) {
                                                     // The index is taken before the entry is appended,
                                                     // so it is the place the entry is about to get: 0
                                                     // for the first.
                                                     catalog.children[entry.parentId].push_back(
                                                         catalog.entries.size());
                                                     catalog.entries.push_back(std::move(entry));
                                                 }
                                             });
    damaged = visited == S_FALSE;
    if (visited != S_OK && visited != S_FALSE) {
        return visited;
    }
    // An empty tree that is sound gives S_OK; only damage with no entry at all gives S_FALSE.
    return catalog.entries.empty() && damaged ? S_FALSE : S_OK;
}

}  // namespace enginelib::hfs
