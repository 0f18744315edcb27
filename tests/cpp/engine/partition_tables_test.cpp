// The partition table readers (MBR, GPT, APM), driven through FormatReader
// over images that sfdisk, sgdisk and parted write at test time, and over
// tables forged by hand: partitions past the end, EBR loops, counts far
// beyond the image, broken CRCs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/disk/disk_readers.h"
#include "enginelib/formats/partitions/partition_readers.h"
#include "enginelib/registry.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using testsupport::put32be;
using testsupport::put32le;

// The items' names, with '?' for what is not ASCII.
std::vector<std::string> itemNames(const OpenedFormatReader& disk) {
    std::vector<std::string> result;
    for (const Item& item : disk.items()) {
        std::string name;
        for (const char16_t c : item.path.value_or(u"")) {
            name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        result.push_back(name);
    }
    return result;
}

Bytes range(const Bytes& image, UInt64 offset, UInt64 size) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// An image of `sectors` 512-byte sectors of pseudo-random bytes, so that
// every partition's data differs from every other's.
Bytes noise(std::size_t sectors) {
    Bytes image(sectors * 512);
    UInt32 state = 12345;
    for (Byte& b : image) {
        state = state * 1103515245 + 12345;
        b = static_cast<Byte>(state >> 16);
    }
    return image;
}

void mbrEntry(Bytes& image, std::size_t sector, int index, Byte type, UInt32 first, UInt32 count) {
    const std::size_t at = sector * 512 + 0x1BE + index * 16;
    std::memset(image.data() + at, 0, 16);
    image[at + 4] = type;
    put32le(image, at + 8, first);
    put32le(image, at + 12, count);
    image[sector * 512 + 510] = 0x55;
    image[sector * 512 + 511] = 0xAA;
}

void clearMbrTable(Bytes& image, std::size_t sector) {
    std::memset(image.data() + sector * 512 + 0x1BE, 0, 64);
    image[sector * 512 + 510] = 0x55;
    image[sector * 512 + 511] = 0xAA;
}

// Runs a tool on `image` written to a file, and reads the image back.
Bytes afterTool(const Bytes& image, const std::string& command) {
    enginetest::TempDir dir;
    const auto path = dir.path() / "disk.img";
    enginetest::writeFile(path, image);
    std::string line = command;
    for (std::size_t at = line.find("IMG"); at != std::string::npos; at = line.find("IMG", at)) {
        const std::string quoted = enginetest::quoted(path);
        line.replace(at, 3, quoted);
        at += quoted.size();
    }
    enginetest::run(line + " >/dev/null 2>&1");
    return enginetest::readFile(path);
}

// ---- MBR ----------------------------------------------------------------

// Three primaries and an extended partition with two logical ones, as
// sfdisk lays them out; the truth about the ranges is sfdisk's own dump.
TEST(MbrTable, ListsPrimariesThenLogicalsAsSfdiskWroteThem) {
    enginetest::TempDir dir;
    const auto path = dir.path() / "disk.img";
    enginetest::writeFile(path, noise(16384));
    const std::string script =
        "label: dos\\n"
        "start=2048, size=1024, type=83\\n"
        "start=3072, size=1024, type=82\\n"
        "start=4096, size=1024, type=c\\n"
        "start=6144, size=10240, type=5\\n"
        "size=1024, type=83\\n"
        "size=2048, type=7\\n";
    enginetest::run("printf '" + script + "' | sfdisk --no-reread " + enginetest::quoted(path) + " >/dev/null 2>&1");
    enginetest::run("sfdisk -d " + enginetest::quoted(path) + " > " + enginetest::quoted(dir.path() / "dump"));
    const Bytes image = enginetest::readFile(path);

    OpenedFormatReader disk(partitions::makeMbrReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(itemNames(disk),
              (std::vector<std::string>{"0.linux", "1.swap", "2.fat", "3.extended", "4.linux", "5.ntfs"}));

    std::ifstream dump(dir.path() / "dump");
    std::string text;
    UInt32 index = 0;
    while (std::getline(dump, text)) {
        // "... : start=        2048, size=        1024, type=83"
        unsigned long long startSector = 0;
        unsigned long long sectors = 0;
        const std::size_t at = text.find("start=");
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, "start= %llu, size= %llu", &startSector, &sectors) != 2) {
            continue;
        }
        const UInt64 offset = startSector * 512;
        const UInt64 size = sectors * 512;
        ASSERT_LT(index, disk.reader->items().size());
        EXPECT_EQ(disk.reader->items()[index].size, size) << index;
        const Decoded decoded = decode(disk, index);
        EXPECT_EQ(decoded.outcome.result(), engine::kOK);
        EXPECT_TRUE(decoded.data == range(image, offset, size)) << index;
        ++index;
    }
    EXPECT_EQ(index, 6u);
}

TEST(MbrTable, APartitionPastTheEndFailsOnExtractionWithItsDeclaredSize) {
    Bytes image = noise(64);
    clearMbrTable(image, 0);
    mbrEntry(image, 0, 0, 0x83, 1, 8);
    mbrEntry(image, 0, 1, 0x83, 32, 1000);
    mbrEntry(image, 0, 2, 0x07, 5000, 8);  // starts past the end: a disk cut short
    OpenedFormatReader disk(partitions::makeMbrReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 3u);
    EXPECT_EQ(decode(disk, 2).outcome.result(), engine::kDataError);
    EXPECT_EQ(disk.reader->items()[1].size, 1000u * 512);
    EXPECT_EQ(decode(disk, 0).outcome.result(), engine::kOK);
    const Decoded past = decode(disk, 1);
    EXPECT_EQ(past.outcome.result(), engine::kDataError);
    EXPECT_EQ(past.outcome.failure(), S_OK);
    EXPECT_TRUE(past.data.empty());
}

TEST(MbrTable, AnEbrChainThatLoopsEnds) {
    Bytes image = noise(64);
    clearMbrTable(image, 0);
    mbrEntry(image, 0, 0, 0x05, 8, 56);
    // Links count from the extended partition's start (sector 8), and a
    // link of 0 ends the chain: the second EBR links to itself.
    clearMbrTable(image, 8);
    mbrEntry(image, 8, 0, 0x83, 2, 4);
    mbrEntry(image, 8, 1, 0x05, 16, 16);
    clearMbrTable(image, 24);
    mbrEntry(image, 24, 0, 0x82, 2, 4);
    mbrEntry(image, 24, 1, 0x05, 16, 16);
    OpenedFormatReader disk(partitions::makeMbrReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.extended", "1.linux", "2.swap"}));
}

TEST(MbrTable, AChainLeavingTheDiskEndsThere) {
    Bytes image = noise(64);
    clearMbrTable(image, 0);
    mbrEntry(image, 0, 0, 0x0F, 8, 56);
    clearMbrTable(image, 8);
    mbrEntry(image, 8, 0, 0x83, 2, 4);
    mbrEntry(image, 8, 1, 0x05, 0x7FFFFFF0, 16);
    OpenedFormatReader disk(partitions::makeMbrReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.extended", "1.linux"}));
}

TEST(MbrTable, WhatIsNotATableIsNotOpened) {
    Bytes image = noise(64);
    clearMbrTable(image, 0);  // no entry at all
    EXPECT_EQ(OpenedFormatReader(partitions::makeMbrReader(), image).status, S_FALSE);
    mbrEntry(image, 0, 0, 0x83, 1, 8);
    image[0x1BE] = 0x12;  // a status byte that is neither 0 nor 0x80
    EXPECT_EQ(OpenedFormatReader(partitions::makeMbrReader(), image).status, S_FALSE);
    EXPECT_EQ(OpenedFormatReader(partitions::makeMbrReader(), Bytes(100)).status, S_FALSE);
}

// A first-sector dump: its table by the MBR's own rules, whatever the
// image's length. The partitions are listed with their sizes, and fail on
// extraction; the disk readers' Fat class (where detection sends a 0x55AA
// sector) serves them the same way.
TEST(MbrTable, AFirstSectorDumpListsItsPartitions) {
    Bytes image(512, 0);
    mbrEntry(image, 0, 0, 0x07, 2048, 204800);
    mbrEntry(image, 0, 1, 0x83, 206848, 409600);
    image[0x1BE] = 0x80;
    for (auto make : {partitions::makeMbrReader, +[] { return disk::makeFatClassReader(createReaderForId); }}) {
        OpenedFormatReader disk(make(), image);
        ASSERT_EQ(disk.status, S_OK);
        EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.ntfs", "1.linux"}));
        EXPECT_EQ(disk.reader->items()[1].size, 409600u * 512);
        EXPECT_EQ(decode(disk, 0).outcome.result(), engine::kDataError);
    }
}

// What random bytes ending in 0x55AA look like: each breaks one of the
// MBR's rules, and neither the MBR reader nor the Fat class takes it.
TEST(MbrTable, ATableBreakingTheMbrRulesIsNoTable) {
    struct Forgery {
        const char* what;
        Byte type0;
        UInt32 first0, count0;
        Byte type1;
        UInt32 first1, count1;
    };
    const std::vector<Forgery> forgeries{
        {"overlapping entries", 0x83, 2048, 4096, 0x07, 4000, 100},
        {"a type no tool writes", 0x83, 2048, 4096, 0x99, 8192, 100},
        {"an empty entry", 0x83, 2048, 4096, 0x07, 8192, 0},
        {"an entry at sector 0", 0x07, 0, 4096, 0x83, 8192, 100},
        {"past 32-bit sectors", 0x83, 2048, 4096, 0x07, 0xFFFFFF00, 0x200},
    };
    for (const Forgery& forgery : forgeries) {
        Bytes image = noise(64);
        clearMbrTable(image, 0);
        mbrEntry(image, 0, 0, forgery.type0, forgery.first0, forgery.count0);
        mbrEntry(image, 0, 1, forgery.type1, forgery.first1, forgery.count1);
        EXPECT_EQ(OpenedFormatReader(partitions::makeMbrReader(), image).status, S_FALSE) << forgery.what;
        EXPECT_EQ(OpenedFormatReader(disk::makeFatClassReader(createReaderForId), image).status, S_FALSE)
            << forgery.what;
    }
}

// ---- GPT ----------------------------------------------------------------

Bytes sgdiskImage() {
    return afterTool(noise(8192),
                     "sgdisk -n 1:2048:4095 -t 1:ef00 -c 1:EFI -n 2:4096:6143 -t 2:8300 "
                     "-n 3:6144:7167 -t 3:8200 -c 3:donn\xC3\xA9\x65s IMG");
}

TEST(GptTable, ListsNamedAndUnnamedPartitionsAsSgdiskWroteThem) {
    const Bytes image = sgdiskImage();
    OpenedFormatReader disk(partitions::makeGptReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.EFI", "1.Linux filesystem", "2.donn?es"}));
    EXPECT_EQ(disk.reader->items()[2].path, u"2.donn\u00E9es");
    const std::vector<std::pair<UInt64, UInt64>> sectors{{2048, 2048}, {4096, 2048}, {6144, 1024}};
    for (UInt32 index = 0; index < sectors.size(); ++index) {
        const Decoded decoded = decode(disk, index);
        EXPECT_EQ(decoded.outcome.result(), engine::kOK);
        EXPECT_TRUE(decoded.data == range(image, sectors[index].first * 512, sectors[index].second * 512)) << index;
    }
}

// Rewrites the CRC of the header at `offset` after a change to it.
void resealGptHeader(Bytes& image, std::size_t offset) {
    const UInt32 headerSize = image[offset + 12] | image[offset + 13] << 8;
    put32le(image, offset + 16, 0);
    put32le(image, offset + 16, static_cast<UInt32>(crc32(0, image.data() + offset, headerSize)));
}

// A change to the primary header or entries: the backup table is read.
// The same change to both tables: nothing is.
TEST(GptTable, ADamagedPrimaryTableFallsBackToTheBackupOne) {
    const Bytes good = sgdiskImage();
    const std::size_t backup = good.size() - 512;
    const std::vector<std::string> names{"0.EFI", "1.Linux filesystem", "2.donn?es"};
    using Forgery = void (*)(Bytes&, std::size_t);
    const std::vector<std::pair<const char*, Forgery>> forgeries{
        {"header CRC", [](Bytes& image, std::size_t header) { image[header + 16] ^= 1; }},
        {"huge entry count",
         [](Bytes& image, std::size_t header) {
             put32le(image, header + 80, 0xFFFFFFF0);
             resealGptHeader(image, header);
         }},
        {"entry size under 128",
         [](Bytes& image, std::size_t header) {
             put32le(image, header + 84, 64);
             resealGptHeader(image, header);
         }},
        {"entries CRC",
         [](Bytes& image, std::size_t header) {
             const UInt64 entriesLba = image[header + 72] | image[header + 73] << 8 | image[header + 74] << 16;
             image[entriesLba * 512 + 32] ^= 1;  // the first entry's first sector
         }},
    };
    for (const auto& [what, forge] : forgeries) {
        Bytes primaryOnly = good;
        forge(primaryOnly, 512);
        OpenedFormatReader fallback(partitions::makeGptReader(), primaryOnly);
        EXPECT_EQ(fallback.status, S_OK) << what;
        EXPECT_EQ(itemNames(fallback), names) << what;

        Bytes both = primaryOnly;
        forge(both, backup);
        EXPECT_EQ(OpenedFormatReader(partitions::makeGptReader(), both).status, S_FALSE) << what;
    }
}

TEST(GptTable, APartitionPastTheEndFailsOnExtraction) {
    // The image cut after the third partition's first sector.
    Bytes image = sgdiskImage();
    image.resize(6145 * 512);
    OpenedFormatReader disk(partitions::makeGptReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(disk.reader->items()[2].size, 1024u * 512);
    EXPECT_EQ(decode(disk, 1).outcome.result(), engine::kOK);
    EXPECT_EQ(decode(disk, 2).outcome.result(), engine::kDataError);
}

// A disk of 4096-byte sectors (64 of them): a protective MBR, the header
// at LBA 1 (byte 4096), four entries at LBA 2, one partition "data" over
// sectors 8 to 15, in units of 4096 bytes throughout.
Bytes gpt4KnImage() {
    constexpr std::size_t kSector = 4096;
    Bytes image = noise(64 * kSector / 512);
    clearMbrTable(image, 0);
    mbrEntry(image, 0, 0, 0xEE, 1, 63);
    const std::size_t header = kSector;
    const std::size_t entries = 2 * kSector;
    std::memset(image.data() + header, 0, kSector);
    std::memset(image.data() + entries, 0, 4 * 128);
    // Linux filesystem data: 0FC63DAF-8483-4772-8E79-3D69D8477DE4.
    const Byte linuxType[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    std::memcpy(image.data() + entries, linuxType, 16);
    image[entries + 16] = 1;  // a unique GUID
    put32le(image, entries + 32, 8);
    put32le(image, entries + 40, 15);
    const char16_t name[] = u"data";
    for (std::size_t i = 0; i < 4; ++i) {
        image[entries + 56 + 2 * i] = static_cast<Byte>(name[i]);
    }
    std::memcpy(image.data() + header, "EFI PART", 8);
    put32le(image, header + 8, 0x00010000);
    put32le(image, header + 12, 92);
    put32le(image, header + 24, 1);   // this header's LBA
    put32le(image, header + 32, 63);  // the backup's
    put32le(image, header + 40, 6);   // first and last usable LBAs
    put32le(image, header + 48, 58);
    put32le(image, header + 72, 2);   // the entries' LBA, count and size
    put32le(image, header + 80, 4);
    put32le(image, header + 84, 128);
    put32le(image, header + 88, static_cast<UInt32>(crc32(0, image.data() + entries, 4 * 128)));
    resealGptHeader(image, header);
    return image;
}

TEST(GptTable, ADiskOf4096ByteSectorsIsReadInItsOwnSectors) {
    const Bytes image = gpt4KnImage();
    for (auto make : {partitions::makeGptReader, +[] { return disk::makeGptClassReader(createReaderForId); }}) {
        OpenedFormatReader disk(make(), image);
        ASSERT_EQ(disk.status, S_OK);
        EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.data"}));
        const Decoded decoded = decode(disk, 0);
        EXPECT_EQ(decoded.outcome.result(), engine::kOK);
        EXPECT_TRUE(decoded.data == range(image, 8 * 4096, 8 * 4096));
    }
}

// ---- APM ----------------------------------------------------------------

Bytes partedMacImage() {
    return afterTool(noise(8192), "parted -s IMG mklabel mac mkpart alpha hfs+ 1MiB 2MiB mkpart beta ext2 2MiB 3MiB");
}

TEST(ApmTable, ListsEveryEntryOfTheMapAsPartedWroteIt) {
    const Bytes image = partedMacImage();
    OpenedFormatReader disk(partitions::makeApmReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(itemNames(disk), (std::vector<std::string>{"0.Apple", "1.alpha", "2.beta", "3.Extra", "4.Extra"}));
    const Decoded alpha = decode(disk, 1);
    EXPECT_EQ(alpha.outcome.result(), engine::kOK);
    EXPECT_TRUE(alpha.data == range(image, 1 << 20, 1 << 20));
    EXPECT_TRUE(decode(disk, 2).data == range(image, 2 << 20, 1 << 20));
}

TEST(ApmTable, AHugeMapCountStopsAtTheFirstBlockThatIsNoEntry) {
    Bytes image = partedMacImage();
    put32be(image, 512 + 4, 0xFFFFFFFF);
    OpenedFormatReader disk(partitions::makeApmReader(), image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(disk.reader->items().size(), 5u);

    // Every block an entry: the image's size bounds the map.
    Bytes allEntries(64 * 512);
    allEntries[0] = 'E';
    allEntries[1] = 'R';
    for (std::size_t block = 1; block < 64; ++block) {
        allEntries[block * 512] = 'P';
        allEntries[block * 512 + 1] = 'M';
        put32be(allEntries, block * 512 + 4, 0xFFFFFFFF);
        put32be(allEntries, block * 512 + 12, 0xFFFFFFFF);
    }
    OpenedFormatReader forged(partitions::makeApmReader(), allEntries);
    ASSERT_EQ(forged.status, S_OK);
    EXPECT_EQ(forged.reader->items().size(), 63u);
    EXPECT_EQ(decode(forged, 0).outcome.result(), engine::kDataError);
}

TEST(ApmTable, WithoutItsSignaturesNothingOpens) {
    Bytes image = partedMacImage();
    image[512] = 'X';
    EXPECT_EQ(OpenedFormatReader(partitions::makeApmReader(), image).status, S_FALSE);
    image = partedMacImage();
    image[2] = 0x03;  // a block size that is not a power of two
    EXPECT_EQ(OpenedFormatReader(partitions::makeApmReader(), image).status, S_FALSE);
}

}  // namespace
}  // namespace enginelib
