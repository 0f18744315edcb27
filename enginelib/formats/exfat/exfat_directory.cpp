#include "enginelib/formats/exfat/exfat_directory.h"

#include <string>

#include "engine/properties.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/fat/dos_date_time.h"

namespace enginelib::exfat {
namespace {

constexpr Byte kEndOfFolder = 0x00;
constexpr Byte kFileEntry = 0x85;
constexpr Byte kStreamExtension = 0xC0;
constexpr Byte kFileName = 0xC1;
// A File entry is followed by a Stream Extension and 1 to 17 File Name entries.
constexpr unsigned kMinSecondaries = 2;
constexpr unsigned kMaxSecondaries = 18;
constexpr std::size_t kCharsPerNameEntry = 15;
constexpr Byte kNoFatChain = 0x02;
constexpr UInt16 kDirectory = 0x10;
// Read-only, hidden, system, directory, archive.
constexpr UInt16 kKeptAttributes = 0x37;

UInt16 setChecksum(const Byte* set, std::size_t size) {
    UInt16 sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i == 2 || i == 3) {
            continue;  // the checksum's own bytes
        }
        sum = static_cast<UInt16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

// A timestamp: DOS date and time, 10 ms steps beyond its two seconds, and
// the zone's offset from UTC in 15-minute steps when bit 7 says it is set.
std::optional<FILETIME> timeOf(UInt32 stamp, Byte hundredths, Byte utcOffset) {
    Int64 seconds = 0;
    if (!fat::dosDateTimeSeconds(static_cast<UInt16>(stamp >> 16), static_cast<UInt16>(stamp), seconds)) {
        return std::nullopt;
    }
    const long extra = hundredths <= 199 ? hundredths : 0;
    seconds += extra / 100;
    if (utcOffset & 0x80) {
        const int quarters = (utcOffset & 0x40) ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
        seconds -= Int64{quarters} * 15 * 60;
    }
    return fileTimeFrom(seconds, (extra % 100) * 10000000L);
}

// The set's name, or nothing when its entries do not hold one.
std::optional<std::u16string> nameOf(const Byte* set, unsigned secondaries) {
    const Byte* stream = set + kExFatEntrySize;
    const std::size_t length = stream[3];
    if (stream[0] != kStreamExtension || length == 0 ||
        (length + kCharsPerNameEntry - 1) / kCharsPerNameEntry > secondaries - 1) {
        return std::nullopt;
    }
    std::u16string name;
    for (std::size_t piece = 0; name.size() < length; ++piece) {
        const Byte* entry = set + (2 + piece) * kExFatEntrySize;
        if (entry[0] != kFileName) {
            return std::nullopt;
        }
        const std::size_t chars = std::min(kCharsPerNameEntry, length - name.size());
        name += decodeUtf16LeName(entry + 2, chars * 2);
    }
    return name;
}

FolderEntry<fat::ClusterFile> entryOf(const Byte* set, std::u16string name, UInt64 folderId, bool checked) {
    const Byte* stream = set + kExFatEntrySize;
    FolderEntry<fat::ClusterFile> entry;
    entry.name = std::move(name);
    fat::ClusterFile& file = entry.node;
    file.firstCluster = le32(stream + 20);
    file.contiguous = (stream[1] & kNoFatChain) != 0;
    file.size = le64(stream + 24);
    file.validSize = le64(stream + 8);
    const UInt16 attributes = le16(set + 4);
    Item& item = entry.item;
    item.attrib = attributes & kKeptAttributes;
    item.cTime = timeOf(le32(set + 8), set[20], set[22]);
    item.mTime = timeOf(le32(set + 12), set[21], set[23]);
    item.aTime = timeOf(le32(set + 16), 0, set[24]);
    if (attributes & kDirectory) {
        // A folder whose set is damaged gets the id of the folder being
        // listed: the walk has entered that one already, so it lists the
        // folder as failing and does not go in.
        entry.folderId = checked ? file.firstCluster : folderId;
    } else {
        item.isRegularFile = true;
        item.size = file.size;
    }
    if (!checked || file.validSize > file.size) {
        item.failure = engine::kDataError;
    }
    return entry;
}

}  // namespace

void parseExFatFolder(const std::vector<Byte>& records, UInt64 folderId,
                      std::vector<FolderEntry<fat::ClusterFile>>& entries, bool& damaged) {
    for (std::size_t at = 0; at + kExFatEntrySize <= records.size();) {
        const Byte* set = records.data() + at;
        if (set[0] == kEndOfFolder) {
            break;
        }
        if (set[0] != kFileEntry) {
            at += kExFatEntrySize;  // deleted, or an entry of the volume's own (bitmap, up-case table, label)
            continue;
        }
        const unsigned secondaries = set[1];
        const std::size_t setSize = (std::size_t{secondaries} + 1) * kExFatEntrySize;
        if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries || setSize > records.size() - at) {
            damaged = true;
            at += kExFatEntrySize;
            continue;
        }
        std::optional<std::u16string> name = nameOf(set, secondaries);
        if (!name) {
            damaged = true;
            at += kExFatEntrySize;
            continue;
        }
        const bool checked = setChecksum(set, setSize) == le16(set + 2);
        entries.push_back(entryOf(set, std::move(*name), folderId, checked));
        at += setSize;
    }
}

}  // namespace enginelib::exfat
