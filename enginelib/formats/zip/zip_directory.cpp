#include "enginelib/formats/zip/zip_directory.h"

#include <algorithm>
#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/zip/zip_end_record.h"
#include "enginelib/formats/zip/zip_fields.h"

namespace enginelib {
namespace {

using zipfields::hasSignature;
using zipfields::kSaturated16;
using zipfields::kSaturated32;

using zipfields::kZip64LocatorSize;
// The fixed part of the zip64 end record; its size field leaves out the
// signature and itself.
constexpr std::size_t kZip64RecordSize = 56;
constexpr UInt64 kZip64RecordLead = 12;
constexpr std::size_t kCentralEntrySize = 46;
constexpr UInt64 kLocalHeaderSize = 30;

// Where the central directory lies and how many entries it says it holds.
struct DirectoryPlace {
    UInt64 offset = 0;
    UInt64 size = 0;
    UInt64 entries = 0;
    // How far the archive lies from the stream's start: the length of what
    // was put before it (a script line, a self-extractor's code). Every
    // offset the archive states is that much short.
    UInt64 shift = 0;
    ZipEndRecords records{};
};

// The classic end record's own fields.
struct EndRecord {
    UInt16 disk;
    UInt16 directoryDisk;
    UInt16 entriesHere;
    UInt16 entries;
    UInt32 directorySize;
    UInt32 directoryOffset;
};

EndRecord parseEndRecord(const Byte* p) {
    return {le16(p + 4), le16(p + 6), le16(p + 8), le16(p + 10), le32(p + 12), le32(p + 16)};
}

// The directory ends exactly where the record after it starts; data put
// before the archive moves both by the same amount, which the difference
// between the two gives.
// An empty directory has no entry to confirm a shift with (an end record
// in an archive's comment looks just like one), so it is taken unshifted.
std::optional<DirectoryPlace> fittedBefore(DirectoryPlace place, UInt64 end) {
    if (place.offset > end || place.size > end - place.offset || place.entries > place.size / kCentralEntrySize ||
        (place.size == 0 && place.offset != end)) {
        return std::nullopt;
    }
    place.shift = end - (place.offset + place.size);
    return place;
}

std::optional<DirectoryPlace> classicPlace(const Byte* record, UInt64 recordPosition) {
    const EndRecord end = parseEndRecord(record);
    if (end.disk != 0 || end.directoryDisk != 0 || end.entriesHere != end.entries) {
        return std::nullopt;
    }
    std::optional<DirectoryPlace> place =
        fittedBefore({end.directoryOffset, end.directorySize, end.entries}, recordPosition);
    if (place) {
        place->records.endRecord = recordPosition;
    }
    return place;
}

// A classic field next to a zip64 one holds the same value, or the
// saturated one when the value does not fit.
bool agrees(UInt64 classic, UInt64 saturated, UInt64 wide) { return classic == saturated || classic == wide; }

// Where the zip64 end record is: where the locator says, or, when data
// was put before the archive, right before the locator (where writers put
// it) and that much after where the locator says.
std::optional<UInt64> zip64RecordPosition(BoundedReader& reader, UInt64 statedOffset, UInt64 locatorPosition,
                                          std::array<Byte, kZip64RecordSize>& wide) {
    if (statedOffset > locatorPosition) {
        return std::nullopt;
    }
    for (const UInt64 position : {statedOffset, locatorPosition - std::min<UInt64>(locatorPosition, kZip64RecordSize)}) {
        if (position >= statedOffset && locatorPosition - position >= kZip64RecordSize &&
            reader.readAt(position, wide.data(), wide.size()) == S_OK && hasSignature(wide.data(), 6, 6) &&
            le64(wide.data() + 4) == locatorPosition - position - kZip64RecordLead) {
            return position;
        }
    }
    return std::nullopt;
}

std::optional<DirectoryPlace> zip64Place(BoundedReader& reader, const Byte* locator, UInt64 locatorPosition,
                                         const Byte* record) {
    // One disk: the record is on disk 0 of (as writers put it) 0 or 1 disks.
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1) {
        return std::nullopt;
    }
    const UInt64 statedOffset = le64(locator + 8);
    std::array<Byte, kZip64RecordSize> wide{};
    const std::optional<UInt64> recordPosition = zip64RecordPosition(reader, statedOffset, locatorPosition, wide);
    if (!recordPosition) {
        return std::nullopt;
    }
    const DirectoryPlace place{le64(wide.data() + 48), le64(wide.data() + 40), le64(wide.data() + 32)};
    if (le32(wide.data() + 16) != 0 || le32(wide.data() + 20) != 0 || le64(wide.data() + 24) != place.entries) {
        return std::nullopt;
    }
    const EndRecord end = parseEndRecord(record);
    if (!agrees(end.disk, kSaturated16, 0) || !agrees(end.directoryDisk, kSaturated16, 0) ||
        !agrees(end.entriesHere, kSaturated16, place.entries) || !agrees(end.entries, kSaturated16, place.entries) ||
        !agrees(end.directorySize, kSaturated32, place.size) ||
        !agrees(end.directoryOffset, kSaturated32, place.offset)) {
        return std::nullopt;
    }
    // The record and the directory before it are moved alike.
    std::optional<DirectoryPlace> fitted = fittedBefore(place, *recordPosition);
    if (!fitted || fitted->shift != *recordPosition - statedOffset) {
        return std::nullopt;
    }
    fitted->records.endRecord = locatorPosition + kZip64LocatorSize;
    fitted->records.zip64 = ZipEndRecords::Zip64{*recordPosition, locatorPosition - *recordPosition, le32(locator + 16)};
    return fitted;
}

std::optional<DirectoryPlace> locateDirectory(BoundedReader& reader) {
    zipfields::ZipTail tail;
    if (zipfields::readZipTail(reader, tail) != S_OK) {
        return std::nullopt;
    }
    const std::optional<std::size_t> at = zipfields::findEndRecord(tail);
    if (!at) {
        return std::nullopt;
    }
    // The tail reaches 20 bytes before any end record it accepts (or the
    // stream's start), so a locator is inside it when there is one.
    const Byte* record = tail.bytes.data() + *at;
    const UInt64 recordPosition = tail.start + *at;
    if (*at >= kZip64LocatorSize && hasSignature(record - kZip64LocatorSize, 6, 7)) {
        return zip64Place(reader, record - kZip64LocatorSize, recordPosition - kZip64LocatorSize, record);
    }
    return classicPlace(record, recordPosition);
}

// One central directory entry at `at`, which moves past it.
std::optional<ZipMember> parseEntry(const std::vector<Byte>& directory, std::size_t& at, UInt64 directoryOffset) {
    if (directory.size() - at < kCentralEntrySize) {
        return std::nullopt;
    }
    const Byte* entry = directory.data() + at;
    if (!hasSignature(entry, 1, 2)) {
        return std::nullopt;
    }
    const std::size_t nameSize = le16(entry + 28);
    const std::size_t extraSize = le16(entry + 30);
    const std::size_t total = kCentralEntrySize + nameSize + extraSize + le16(entry + 32);
    if (directory.size() - at < total) {
        return std::nullopt;
    }
    zipfields::Zip64Values values{le32(entry + 24), le32(entry + 20), le32(entry + 42), le16(entry + 34)};
    if (!zipfields::applyZip64(entry + kCentralEntrySize + nameSize, extraSize, values) || values.disk != 0) {
        return std::nullopt;
    }
    // The local header and the packed data lie before the directory.
    if (values.headerOffset > directoryOffset || directoryOffset - values.headerOffset < kLocalHeaderSize ||
        values.packedSize > directoryOffset - values.headerOffset - kLocalHeaderSize) {
        return std::nullopt;
    }
    at += total;
    const std::string_view name(reinterpret_cast<const char*>(entry + kCentralEntrySize), nameSize);
    const Byte* extra = entry + kCentralEntrySize + nameSize;
    return ZipMember{values.headerOffset,
                     values.packedSize,
                     values.size,
                     le32(entry + 16),
                     le16(entry + 10),
                     le16(entry + 8),
                     std::string(name),
                     le16(entry + 4),
                     zipfields::unicodePath(extra, extraSize, name),
                     le32(entry + 12),
                     le32(entry + 38),
                     std::string(reinterpret_cast<const char*>(extra), extraSize)};
}

// Every entry the record counts, filling the directory exactly.
std::optional<std::vector<ZipMember>> readEntries(BoundedReader& reader, const DirectoryPlace& place) {
    std::vector<Byte> directory(static_cast<std::size_t>(place.size));
    if (reader.readAt(place.offset + place.shift, directory.data(), directory.size()) != S_OK) {
        return std::nullopt;
    }
    std::vector<ZipMember> members;
    members.reserve(static_cast<std::size_t>(place.entries));
    std::size_t at = 0;
    for (UInt64 i = 0; i < place.entries; ++i) {
        std::optional<ZipMember> member = parseEntry(directory, at, place.offset);
        if (!member) {
            return std::nullopt;
        }
        member->headerOffset += place.shift;
        members.push_back(std::move(*member));
    }
    if (at != directory.size()) {
        return std::nullopt;
    }
    return members;
}

// Members in the order of their local headers. Two entries may share one
// header (a writer that repeated an entry): both are members, as zipfile
// lists them; libarchive keeps one per header, so its listing then does
// not match this directory and keeps its own names.
void sortByOffset(std::vector<ZipMember>& members) {
    const auto byOffset = [](const ZipMember& a, const ZipMember& b) { return a.headerOffset < b.headerOffset; };
    // Writers put the directory in offset order: then there is nothing to move.
    if (!std::is_sorted(members.begin(), members.end(), byOffset)) {
        std::stable_sort(members.begin(), members.end(), byOffset);
    }
}

bool localHeaderAt(BoundedReader& reader, UInt64 position) {
    std::array<Byte, 4> signature{};
    return reader.readAt(position, signature.data(), signature.size()) == S_OK && hasSignature(signature.data(), 3, 4);
}

// The shift comes from where the directory ends; the first member's local
// header, moved by it, confirms it was not the directory's stated offset
// that was wrong. A writer that put data descriptors after members yet
// left the directory's offsets as if there were none (the directory lies
// later than it says) shifts only the members after the first descriptor:
// a member with no local header where the shift puts it, but one where the
// directory says, is taken from there. Each member costs one small read,
// and only when the archive is shifted at all. `members` are in offset
// order; the archive's start is 0 again once a member is at its stated
// offset. False when the first member is at neither place.
bool placeMembers(BoundedReader& reader, std::vector<ZipMember>& members, UInt64& shift) {
    if (shift == 0) {
        return true;
    }
    bool allShifted = true;
    for (ZipMember& member : members) {
        if (localHeaderAt(reader, member.headerOffset)) {
            continue;
        }
        const UInt64 stated = member.headerOffset - shift;
        if (localHeaderAt(reader, stated)) {
            member.headerOffset = stated;
            allShifted = false;
        } else if (&member == &members.front()) {
            return false;
        }
    }
    if (!allShifted) {
        shift = 0;
    }
    return true;
}

}  // namespace

HRESULT ZipDirectory::read(IInStream& stream, UInt64 streamSize, ZipDirectory& directory) {
    BoundedReader reader(stream, streamSize);
    std::optional<DirectoryPlace> place = locateDirectory(reader);
    std::optional<std::vector<ZipMember>> members;
    if (place) {
        members = readEntries(reader, *place);
    }
    if (members) {
        sortByOffset(*members);
    }
    const bool consistent = members && placeMembers(reader, *members, place->shift);
    if (consistent) {
        sortByOffset(*members);
    }
    if (reader.streamFailure() != S_OK) {
        return reader.streamFailure();
    }
    if (!consistent) {
        return S_FALSE;
    }
    directory = ZipDirectory(std::move(*members), place->shift, place->records);
    return S_OK;
}

}  // namespace enginelib
