#include "enginelib/formats/cab/cab_names.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/guard_reader.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib {
namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFileRecordSize = 16;  // before the name
// Names are at most 256 bytes, and a zero ends each.
constexpr std::size_t kMaxRecordSize = kFileRecordSize + 257;

struct FileRecord {
    UInt32 size;
    std::string name;
};

// The file records, in the order libarchive lists them, or nothing when
// the cabinet does not start the stream or its records cannot be read.
std::optional<std::vector<FileRecord>> readFileRecords(GuardReader& reader) {
    Byte header[kHeaderSize];
    if (reader.readAt(0, header, sizeof header) != S_OK || std::memcmp(header, "MSCF", 4) != 0) {
        return std::nullopt;
    }
    const UInt64 first = le32(header + 16);
    const std::size_t count = le16(header + 28);
    if (first > reader.size()) {
        return std::nullopt;
    }
    std::vector<Byte> area(static_cast<std::size_t>(std::min<UInt64>(reader.size() - first, count * kMaxRecordSize)));
    if (reader.readAt(first, area.data(), area.size()) != S_OK) {
        return std::nullopt;
    }
    std::vector<FileRecord> records;
    records.reserve(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (area.size() - at < kFileRecordSize) {
            return std::nullopt;
        }
        const Byte* record = area.data() + at;
        const auto nameStart = area.begin() + static_cast<std::ptrdiff_t>(at + kFileRecordSize);
        const auto nameEnd = std::find(nameStart, area.end(), Byte{0});
        if (nameEnd == area.end()) {
            return std::nullopt;
        }
        records.push_back({le32(record), std::string(nameStart, nameEnd)});
        at = static_cast<std::size_t>(nameEnd - area.begin()) + 1;
    }
    return records;
}

// A name whose bytes are not valid UTF-8 here: in UTF-8 a backslash byte
// is always the character, the folder separator cabinets use.
std::u16string recordName(const std::string& bytes) {
    std::u16string name = decodeUtf8Name(bytes);
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// The records describe the listed items: as many, and the same sizes.
bool describe(const std::vector<FileRecord>& records, const std::vector<Item>& items) {
    if (records.size() != items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].size && *items[i].size != records[i].size) {
            return false;
        }
    }
    return true;
}

bool unnamed(const Item& item) { return !item.path || item.path->empty(); }

}  // namespace

void nameCabItems(IInStream& stream, UInt64 streamSize, std::vector<Item>& items) {
    const bool anyUnnamed = std::any_of(items.begin(), items.end(), unnamed);
    if (!anyUnnamed) {
        return;
    }
    GuardReader reader(stream, streamSize);
    const std::optional<std::vector<FileRecord>> records = readFileRecords(reader);
    if (!records || !describe(*records, items)) {
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (unnamed(items[i])) {
            items[i].path = recordName((*records)[i].name);
        }
    }
}

}  // namespace enginelib
