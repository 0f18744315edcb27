/*
 * Walks the header's table of entries once, in table order and without following the script's
 * jumps, and turns each extraction into an InstalledFile. The one state carried along is the
 * current output folder: a folder entry replaces it, and later relative names are put under it.
 * Names are offsets into the string table, which a StringTable renders.
 */
#include "enginelib/formats/nsis/nsis_script.h"

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/nsis/nsis_strings.h"

namespace enginelib::nsis {
namespace {

// The header: flags, then eight tables as (offset, count): pages,
// sections, entries, strings, ...
constexpr std::size_t kTablesAt = 4;
constexpr std::size_t kEntriesTable = 2;
constexpr std::size_t kStringsTable = 3;
constexpr std::size_t kEntrySize = 28;
constexpr UInt32 kCreateFolder = 11;
constexpr UInt32 kExtractFile = 20;
// A file time of all ones: the script gave none.
constexpr UInt32 kNoTime = 0xFFFFFFFF;

// Seven little-endian 32-bit numbers, kEntrySize bytes in all.
struct Entry {
    UInt32 opcode;
    UInt32 parameters[6];
};

Entry entryAt(const Byte* data) {
    Entry entry{le32(data), {}};
    for (std::size_t i = 0; i < 6; ++i) {
        entry.parameters[i] = le32(data + 4 + 4 * i);
    }
    return entry;
}

// A name the script gave relative to $OUTDIR: not starting with a
// variable, a separator or a drive.
bool isRelative(const std::u16string& name) {
    return !name.empty() && name[0] != u'$' && name[0] != u'\\' && name[0] != u'/' &&
           !(name.size() >= 2 && name[1] == u':');
}

}  // namespace

bool readInstalledFiles(const std::vector<Byte>& header, std::vector<InstalledFile>& files) {
    files.clear();
    // Just the first four tables have to be there: 4 + 8 * 4 = 36 bytes.
    const std::size_t tablesEnd = kTablesAt + 8 * (kStringsTable + 1);
    if (header.size() < tablesEnd) {
        return false;
    }
    const UInt64 entriesAt = le32(header.data() + kTablesAt + 8 * kEntriesTable);
    const UInt64 entryCount = le32(header.data() + kTablesAt + 8 * kEntriesTable + 4);
    const UInt64 stringsAt = le32(header.data() + kTablesAt + 8 * kStringsTable);
    // In 64 bits the product cannot wrap: a count below 2^32 times 28 stays below 2^37.
    if (entriesAt + entryCount * kEntrySize > header.size() || stringsAt >= header.size()) {
        return false;
    }
    const StringTable strings(header, static_cast<std::size_t>(stringsAt));
    std::u16string outputFolder;
    for (UInt64 i = 0; i < entryCount; ++i) {
        const Entry entry = entryAt(header.data() + entriesAt + i * kEntrySize);
        if (entry.opcode == kCreateFolder && entry.parameters[1] != 0) {
            // Rendered with the folder in force, so "$OUTDIR\sub" after "$INSTDIR" gives
            // "$INSTDIR/sub"; a string that cannot be rendered leaves the folder as it was.
            if (const std::optional<std::u16string> folder = strings.render(entry.parameters[0], outputFolder)) {
                outputFolder = normalizedPath(*folder);
            }
            continue;
        }
        if (entry.opcode != kExtractFile) {
            continue;
        }
        std::optional<std::u16string> name = strings.render(entry.parameters[1], outputFolder);
        // The file stays listed with an empty path, so its data can still be reached.
        if (!name) {
            name = u"";
        }
        InstalledFile file;
        const bool underOutputFolder = isRelative(*name) && !outputFolder.empty();
        file.path = normalizedPath(underOutputFolder ? outputFolder + u"/" + *name : *name);
        file.dataOffset = entry.parameters[2];
        // Only all ones in both halves means no time; the low half comes first.
        if (entry.parameters[3] != kNoTime || entry.parameters[4] != kNoTime) {
            file.mTime = FILETIME{entry.parameters[3], entry.parameters[4]};
        }
        files.push_back(std::move(file));
    }
    return true;
}

}  // namespace enginelib::nsis
