/*
 * Builds small ISO 9660 images in memory, so that tests can place directory entries which an
 * ordinary writer would not produce. The entry functions return single system use entries as
 * bytes, which a caller joins and puts into a Layout. From that, isoImage fills a zeroed image:
 * volume descriptors from sector 16, a one-sector root directory for each tree, any continuation
 * bytes and the file's data, which both trees point to. Lengths are not checked, so callers must
 * keep each record within 255 bytes and each directory within its sector.
 */
#include "iso_image.h"

#include <cstring>

namespace enginetest::isoimage {
namespace {

constexpr UInt32 kJolietDescriptorSector = 17;
constexpr std::size_t kRootRecordOffset = 156;

// Writes the value little-endian and then big-endian in eight bytes: 0x12345678 becomes 78 56 34
// 12 12 34 56 78.
void putBoth32(Bytes& image, std::size_t at, UInt32 value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

Bytes directoryRecord(UInt32 extent, UInt32 size, bool directory, const Bytes& name, const Bytes& systemUse) {
    Bytes record(33, 0);
    record.insert(record.end(), name.begin(), name.end());
    // The system use area must start at an even offset. A one-byte name ends at 34 and needs no
    // padding; a two-byte name ends at 35 and gets one byte.
    if (name.size() % 2 == 0) {
        record.push_back(0);
    }
    record.insert(record.end(), systemUse.begin(), systemUse.end());
    if (record.size() % 2 != 0) {
        record.push_back(0);
    }
    // Set last, since the length counts the name, the system use entries and the padding.
    record[0] = static_cast<std::uint8_t>(record.size());
    putBoth32(record, 2, extent);
    putBoth32(record, 10, size);
    record[25] = directory ? 2 : 0;
    record[28] = 1;  // volume sequence number
    record[32] = static_cast<std::uint8_t>(name.size());
    return record;
}

// A primary (type 1) or supplementary (type 2) volume descriptor.
void putDescriptor(Bytes& image, UInt32 sector, Byte type, UInt32 rootSector) {
    const std::size_t at = sector * kSector;
    std::uint8_t* descriptor = image.data() + at;
    descriptor[0] = type;
    std::memcpy(descriptor + 1, "CD001", 5);
    descriptor[6] = 1;
    putBoth32(image, at + 80, kSectors);
    descriptor[120] = 1;  // volume set size
    descriptor[124] = 1;  // volume sequence number
    descriptor[128] = kSector & 0xFF;
    descriptor[129] = kSector >> 8;
    descriptor[130] = kSector >> 8;
    descriptor[131] = kSector & 0xFF;
    descriptor[140] = 18;  // path table: present, though unused
    descriptor[881] = 1;
    const Bytes root = directoryRecord(rootSector, kSector, true, {0}, {});
    std::memcpy(descriptor + kRootRecordOffset, root.data(), root.size());
}

// A root directory at `sector`: its "." record with `selfUse`, its ".."
// record and the file, named `fileName`, with `fileUse`.
void putRootDirectory(Bytes& image, UInt32 sector, const Bytes& selfUse, const Bytes& fileName, const Bytes& fileUse) {
    Bytes directory;
    // A root directory is its own parent, so both "." (name 0) and ".." (name 1) point to this
    // same sector.
    for (const Bytes& record : {directoryRecord(sector, kSector, true, {0}, selfUse),
                                directoryRecord(sector, kSector, true, {1}, {}),
                                directoryRecord(kDataSector, static_cast<UInt32>(kFileData.size()), false, fileName,
                                                fileUse)}) {
        directory.insert(directory.end(), record.begin(), record.end());
    }
    std::memcpy(image.data() + sector * kSector, directory.data(), directory.size());
}

}  // namespace

Bytes suspIndicatorEntry() { return suspEntry('S', 'P', {0xBE, 0xEF, 0}); }

Bytes suspEntry(char a, char b, const Bytes& data) {
    // The length byte counts the four header bytes too, so three bytes of data give 7.
    Bytes entry{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                static_cast<std::uint8_t>(4 + data.size()), 1};
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}

Bytes nameEntry(const std::string& part, bool continues) {
    Bytes data{static_cast<std::uint8_t>(continues ? 1 : 0)};
    data.insert(data.end(), part.begin(), part.end());
    return suspEntry('N', 'M', data);
}

Bytes continuationEntry(UInt32 sector, UInt32 offset, UInt32 size) {
    Bytes data(24, 0);
    putBoth32(data, 0, sector);
    putBoth32(data, 8, offset);
    putBoth32(data, 16, size);
    return suspEntry('C', 'E', data);
}

Bytes symlinkEntry(const std::string& target) {
    // The first byte is the entry's flags; then comes one component with its own flags, length and
    // text.
    Bytes data{0, 0, static_cast<std::uint8_t>(target.size())};
    data.insert(data.end(), target.begin(), target.end());
    return suspEntry('S', 'L', data);
}

Bytes modeEntry(UInt32 mode) {
    Bytes data(32, 0);
    putBoth32(data, 0, mode);
    putBoth32(data, 8, 1);  // links
    return suspEntry('P', 'X', data);
}

Bytes endEntry() { return suspEntry('S', 'T'); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes isoImage(const Layout& layout) {
    Bytes image(kSectors * kSector, 0);
    // Only the directories change places; the primary descriptor still comes first, at sector 16.
    const UInt32 primaryRoot = layout.jolietFirst ? kJolietRootSector : kRootSector;
    const UInt32 jolietRoot = layout.jolietFirst ? kRootSector : kJolietRootSector;
    putDescriptor(image, 16, 1, primaryRoot);
    UInt32 terminator = 17;
    if (layout.joliet) {
        putDescriptor(image, kJolietDescriptorSector, 2, jolietRoot);
        // This escape sequence is what marks a supplementary descriptor as Joliet.
        std::memcpy(image.data() + kJolietDescriptorSector * kSector + 88, "%/E", 3);
        terminator = 18;
    }
    image[terminator * kSector] = 255;
    std::memcpy(image.data() + terminator * kSector + 1, "CD001", 5);
    image[terminator * kSector + 6] = 1;

    // Without SUSP the layout's rootEntries are left out altogether, not just the "SP" entry.
    const Bytes rootUse = layout.susp ? joined({suspIndicatorEntry(), layout.rootEntries}) : Bytes{};
    putRootDirectory(image, primaryRoot, rootUse, {'A', ';', '1'}, layout.fileEntries);
    if (layout.joliet) {
        // No "SP" is added here, so a caller that wants one puts it in jolietRootEntries. The name
        // is "A" in big-endian UCS-2.
        putRootDirectory(image, jolietRoot, layout.jolietRootEntries, {0, 'A'}, {});
    }
    for (const auto& [offset, bytes] : layout.continuation) {
        std::memcpy(image.data() + kContinuationSector * kSector + offset, bytes.data(), bytes.size());
    }
    std::memcpy(image.data() + kDataSector * kSector, kFileData.data(), kFileData.size());
    return image;
}

}  // namespace enginetest::isoimage
