/*
 * Turns a folder's raw records into entries for the tree walk. Records are taken in order, because
 * a long name sits in the records just before the short entry it belongs to: LongName gathers
 * those pieces, and the short entry then claims them or falls back to its own 8.3 name. Whatever
 * comes between the two drops the gathered pieces.
 */
#include "enginelib/formats/fat/fat_directory.h"

#include <array>
#include <string>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/fat/dos_date_time.h"

namespace enginelib::fat {
namespace {

constexpr Byte kEndOfFolder = 0x00;
constexpr Byte kDeleted = 0xE5;
// A name whose first byte really is 0xE5 stores 0x05 there.
constexpr Byte kEscapedE5 = 0x05;
constexpr Byte kLongNameAttributes = 0x0F;
constexpr Byte kVolumeLabel = 0x08;
constexpr Byte kDirectory = 0x10;
// Read-only, hidden, system, directory, archive.
constexpr Byte kKeptAttributes = 0x37;
// Byte 12: the base name, or the extension, is shown in lower case.
constexpr Byte kLowerCaseBase = 0x08;
constexpr Byte kLowerCaseExtension = 0x10;
constexpr Byte kLastLongNamePiece = 0x40;
constexpr unsigned kCharsPerPiece = 13;
// 255 characters at most: 20 pieces.
constexpr unsigned kMaxPieces = 20;

// The long name being gathered from the records before a short entry,
// which come last piece first.
class LongName {
public:
    void reset() {
        m_expected = 0;
        m_complete = false;
    }

    void add(const Byte* record) {
        // The low five bits number the piece from 1, and 0x40 marks the last one. A 30-character
        // name has three pieces, stored as 0x43, 0x02, 0x01.
        const unsigned order = record[0] & 0x1F;
        if (record[0] & kLastLongNamePiece) {
            reset();
            if (order == 0 || order > kMaxPieces) {
                return;
            }
            m_checksum = record[13];
            m_chars.assign(std::size_t{order} * kCharsPerPiece, u'\0');
        } else if (m_expected == 0 || order != m_expected || record[13] != m_checksum) {
            // A piece out of turn or with another checksum spoils the whole name; with m_expected
            // at 0, later pieces are ignored until a new last piece starts over.
            reset();
            return;
        }
        static constexpr std::array<std::size_t, kCharsPerPiece> kCharOffsets{1,  3,  5,  7,  9,  14, 16,
                                                                               18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < kCharsPerPiece; ++i) {
            // Pieces arrive from the back, so each goes to its own place: piece 2 fills characters
            // 13 to 25.
            m_chars[(order - 1) * kCharsPerPiece + i] = static_cast<char16_t>(le16(record + kCharOffsets[i]));
        }
        m_expected = order - 1;
        m_complete = m_expected == 0;
    }

    // The gathered name if it is whole and belongs to the short name
    // `shortName` (11 bytes); empty otherwise.
    std::u16string takeFor(const Byte* shortName) {
        std::u16string name;
        if (m_complete && m_checksum == checksumOf(shortName)) {
            // A name that fills its pieces exactly has no terminator; find() then gives npos and
            // substr() takes everything.
            const std::size_t end = m_chars.find(u'\0');
            name = m_chars.substr(0, end);
        }
        // A gathered name serves one short entry at most, whether it matched or not.
        reset();
        return name;
    }

private:
    static Byte checksumOf(const Byte* shortName) {
        Byte sum = 0;
        for (int i = 0; i < 11; ++i) {
            // Rotates the sum right by one bit and adds the next byte, modulo 256.
            sum = static_cast<Byte>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
        }
        return sum;
    }

    std::u16string m_chars;
    // The piece number that must come next; 0 when no further piece is awaited.
    unsigned m_expected = 0;
    Byte m_checksum = 0;
    bool m_complete = false;
};

std::string trimmedPart(const Byte* bytes, std::size_t count, bool lowerCase) {
    std::string part(reinterpret_cast<const char*>(bytes), count);
    // For an all-blank part find_last_not_of() gives npos, and npos + 1 is 0, so everything is
    // erased.
    part.erase(part.find_last_not_of(' ') + 1);
    if (lowerCase) {
        for (char& c : part) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return part;
}

std::u16string shortNameOf(const Byte* record) {
    std::string name = trimmedPart(record, 8, record[12] & kLowerCaseBase);
    if (!name.empty() && static_cast<Byte>(name[0]) == kEscapedE5) {
        name[0] = static_cast<char>(kDeleted);
    }
    const std::string extension = trimmedPart(record + 8, 3, record[12] & kLowerCaseExtension);
    if (!extension.empty()) {
        name += '.' + extension;
    }
    return decodeCp437Name(name);
}

std::optional<FILETIME> timeOf(UInt16 date, UInt16 time, long extraNanoseconds = 0) {
    Int64 seconds = 0;
    if (!dosDateTimeSeconds(date, time, seconds)) {
        return std::nullopt;
    }
    // A stored 150 is 1500000000 ns: one whole second carried over and 500000000 ns left.
    return fileTimeFrom(seconds + extraNanoseconds / 1000000000L, extraNanoseconds % 1000000000L);
}

FolderEntry<ClusterFile> entryOf(const Byte* record, bool fat32, std::u16string name) {
    FolderEntry<ClusterFile> entry;
    entry.name = std::move(name);
    const Byte attributes = record[11];
    // Only FAT32 keeps the high half at byte 20; on FAT12/16 that field is no part of the cluster
    // number.
    const UInt32 firstCluster = (fat32 ? UInt32{le16(record + 20)} << 16 : 0) | le16(record + 26);
    entry.node.firstCluster = firstCluster;
    Item& item = entry.item;
    item.attrib = attributes & kKeptAttributes;
    item.mTime = timeOf(le16(record + 24), le16(record + 22));
    // Creation time in 10 ms steps past its two-second time (0..199).
    const long hundredths = record[13] <= 199 ? record[13] : 0;
    item.cTime = timeOf(le16(record + 16), le16(record + 14), hundredths * 10000000L);
    // Last access is stored as a date without a time, so it reads as midnight.
    item.aTime = timeOf(le16(record + 18), 0);
    if (attributes & kDirectory) {
        // A folder's size stays 0 here; its extent comes from its chain.
        entry.folderId = firstCluster;
    } else {
        item.isRegularFile = true;
        item.size = le32(record + 28);
        entry.node.size = le32(record + 28);
        entry.node.validSize = entry.node.size;
    }
    return entry;
}

bool isDotEntry(const Byte* record) {
    return record[0] == '.' && (record[1] == ' ' || (record[1] == '.' && record[2] == ' '));
}

}  // namespace

void parseFatFolder(const std::vector<Byte>& records, bool fat32, std::vector<FolderEntry<ClusterFile>>& entries) {
    LongName longName;
    for (std::size_t at = 0; at + kFatEntrySize <= records.size(); at += kFatEntrySize) {
        const Byte* record = records.data() + at;
        if (record[0] == kEndOfFolder) {
            break;
        }
        if (record[0] == kDeleted) {
            longName.reset();
            continue;
        }
        // This test must come before the volume label's, as long-name attributes include that bit,
        // and after the deleted test, as deletion overwrites the piece number.
        if ((record[11] & 0x3F) == kLongNameAttributes) {
            longName.add(record);
            continue;
        }
        if ((record[11] & kVolumeLabel) || isDotEntry(record)) {
            longName.reset();
            continue;
        }
        std::u16string name = longName.takeFor(record);
        entries.push_back(entryOf(record, fat32, name.empty() ? shortNameOf(record) : std::move(name)));
    }
}

}  // namespace enginelib::fat
