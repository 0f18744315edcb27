// The FAT12/16/32 reader through the FormatReader interface: volumes that
// mkfs.fat and mtools wrote (the committed tests/data/fat/small.fat, and
// one of each FAT type made here), and those volumes damaged: chains that
// loop, run out of the volume or stop short, folders that hold
// themselves, cut images, forged geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/item.h"
#include "enginelib/formats/fat/fat_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::TempDir;
using enginetest::decodeAll;
using enginetest::quoted;
using enginetest::readFile;
using enginetest::run;
using enginetest::writeFile;
namespace fs = std::filesystem;

// The build must define TOBRIN_FAT_DATA_DIR as a path to the folder that holds small.fat.
const fs::path kDataDir = TOBRIN_FAT_DATA_DIR;

// The second term tells sectors apart. 7 * 512 is 3584, a multiple of 256, so without it every
// 512-byte sector would hold the same bytes and clusters read in the wrong order would go
// unnoticed. With it, byte 0 is 0 and byte 512 is 1. The whole pattern repeats after 256 sectors,
// 128 KiB.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<Byte>(i * 7 + i / 512);
    }
    return bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives 256 bytes per repeat, so counting(10) is 2560 bytes.
Bytes counting(std::size_t repeats) {
    Bytes bytes;
    for (std::size_t r = 0; r < repeats; ++r) {
        for (int i = 0; i < 256; ++i) {
            bytes.push_back(static_cast<Byte>(i));
        }
    }
    return bytes;
}

// An item without a path gives the empty string rather than a failure here.
std::string pathOf(const Item& item) { return item.path ? platform::toUtf8(*item.path) : std::string(); }

// Tests look items up by path because the index is what joins items() to the map from decodeAll.
// If two items share a path the later index wins, so the map can be smaller than the item list.
std::map<std::string, UInt32> indexByPath(const OpenedFormatReader& opened) {
    std::map<std::string, UInt32> indices;
    for (UInt32 i = 0; i < opened.items().size(); ++i) {
        indices[pathOf(opened.items()[i])] = i;
    }
    return indices;
}

// The parameters of a volume's boot sector, and where things lie.
struct Layout {
    // Reads the fixed boot sector fields: bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14, number of tables at 16, root entries at 17. A zero table length at
    // 22 means FAT32, whose length is the 32-bit field at 36. FAT32 also has zero root entries, so
    // there heapOffset equals rootOffset. Nothing is range-checked: the image must hold a whole
    // boot sector.
    explicit Layout(const Bytes& image)
        : sectorSize(le16(image.data() + 11)),
          clusterSize(sectorSize * image[13]),
          fatOffset(sectorSize * le16(image.data() + 14)),
          fatBytes(sectorSize * (le16(image.data() + 22) != 0 ? le16(image.data() + 22) : le32(image.data() + 36))),
          rootOffset(fatOffset + image[16] * fatBytes),
          heapOffset(rootOffset + le16(image.data() + 17) * 32) {}

    // Data clusters are numbered from 2, so cluster 2 lies at heapOffset and cluster 5 three
    // clusters after it. The caller must pass at least 2, as the subtraction is unsigned.
    UInt64 clusterOffset(UInt32 cluster) const { return heapOffset + UInt64{cluster - 2} * clusterSize; }

    // Members are initialised in this order, and the constructor computes each offset from the
    // ones before it. Moving fatBytes after rootOffset, for example, would make rootOffset use an
    // unset value.
    UInt64 sectorSize, clusterSize, fatOffset, fatBytes, rootOffset, heapOffset;
};

// The offset of the short entry named `name83` (11 bytes, as stored) among
// the records at `from`.
std::size_t entryAt(const Bytes& image, UInt64 from, std::size_t count, const char* name83) {
    // Compares raw 32-byte records and does not stop at an end marker, so `count` records from
    // `from` must lie inside the image. A miss is a non-fatal failure: the test runs on with
    // offset 0 but can no longer pass.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = from + i * 32;
        if (std::memcmp(image.data() + at, name83, 11) == 0) {
            return at;
        }
    }
    ADD_FAILURE() << "no entry " << name83;
    return 0;
}

// FAT12: sets entry `cluster` of the first table to `value`.
void setFat12(Bytes& image, const Layout& layout, UInt32 cluster, UInt16 value) {
    // Two 12-bit entries share three bytes, so entry n starts at byte n + n / 2: entry 3 at byte
    // 4, entry 4 at byte 6.
    Byte* at = image.data() + layout.fatOffset + cluster + cluster / 2;
    UInt16 pair = le16(at);
    // An odd entry is the upper 12 bits of the pair and an even one the lower 12; the other four
    // bits belong to a neighbour and must survive. Setting 0xFEF in a pair of 0x1235 gives 0xFEF5
    // for an odd entry and 0x1FEF for an even one.
    pair = cluster % 2 == 1 ? static_cast<UInt16>((pair & 0x000F) | value << 4)
                            : static_cast<UInt16>((pair & 0xF000) | (value & 0x0FFF));
    at[0] = static_cast<Byte>(pair);
    at[1] = static_cast<Byte>(pair >> 8);
}

Bytes smallVolume() { return readFile(kDataDir / "small.fat"); }

// Takes the image by value, so a test that passes a named image keeps its own copy unchanged.
OpenedFormatReader openFat(Bytes image) { return OpenedFormatReader(makeFatReader(), std::move(image)); }

TEST(FatReader, ListsAndReadsTheCommittedVolume) {
    const OpenedFormatReader opened = openFat(smallVolume());
    ASSERT_EQ(opened.status, S_OK);
    std::vector<std::string> paths;
    for (const Item& item : opened.items()) {
        paths.push_back(pathOf(item));
    }
    // The folder's order; the deleted MID.BIN and the volume label are no items.
    EXPECT_EQ(paths, (std::vector<std::string>{"HELLO.TXT", "empty", "sub", "sub/inner.bin", "A.TXT", "B.TXT",
                                               "fragmented.bin", "A long file name, with spaces.txt",
                                               "Gr\xC3\xBC\xC3\x9F" "e.txt"}));
    // The folder "sub" is left out, since the loop below checks it separately. The last name is
    // split into two literals because a hex escape takes every hex digit after it: the "e" would
    // otherwise join \x9F.
    const std::map<std::string, Bytes> expected{
        {"HELLO.TXT", text("hello, FAT\n")},
        {"empty", {}},
        {"sub/inner.bin", counting(10)},
        {"A.TXT", text("filler\n")},
        {"B.TXT", text("filler2\n")},
        {"fragmented.bin", pattern(6000)},
        {"A long file name, with spaces.txt", text("long\n")},
        {"Gr\xC3\xBC\xC3\x9F" "e.txt", text("gruss\n")},
    };
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    for (const auto& [path, index] : indexByPath(opened)) {
        const Item& item = opened.items()[index];
        ASSERT_TRUE(item.mTime.has_value()) << path;
        // 0x10 is the directory attribute; the files further down carry 0x20, the archive bit.
        if (path == "sub") {
            EXPECT_TRUE(item.isDir);
            EXPECT_EQ(item.attrib, 0x10u);
            EXPECT_FALSE(item.failure.has_value());
            continue;
        }
        // Asserted before the at() calls below, which would throw on an unexpected path instead of
        // naming it.
        ASSERT_EQ(expected.count(path), 1u) << path;
        EXPECT_TRUE(item.isRegularFile) << path;
        EXPECT_EQ(item.attrib, 0x20u) << path;
        EXPECT_EQ(item.size, expected.at(path).size()) << path;
        // Holds for "empty" too: a file of zero bytes must still be decoded and report a result.
        ASSERT_EQ(decoded.count(index), 1u) << path;
        EXPECT_TRUE(decoded.at(index).outcome.isOk()) << path;
        EXPECT_TRUE(decoded.at(index).data == expected.at(path)) << path;
    }
}

// Each damage fails the file it touches, and only that file.
TEST(FatReader, DamagedChainsFailTheirFileOnly) {
    const Bytes original = smallVolume();
    const Layout layout(original);
    // The offset of the file's directory record. Its first cluster is at byte 26 and its size at
    // byte 28, which the damages below overwrite.
    const std::size_t big = entryAt(original, layout.rootOffset, 512, "FRAGME~1BIN");
    const UInt16 first = le16(original.data() + big + 26);
    // `damage` is a plain function pointer, which only lambdas without captures convert to, so
    // everything a case needs comes in as a parameter.
    struct Case {
        const char* name;
        void (*damage)(Bytes&, const Layout&, UInt16 first, std::size_t entry);
    };
    // The first five cases rewrite the table entry of the file's first cluster; the last three
    // rewrite its directory record. In FAT12, 0 marks a free cluster, 0xFF7 a bad one and 0xFFF
    // the end of a chain. The forged start 0xF0F0 is 61680, more clusters than FAT12 can have.
    // Setting byte 30, the third of the size, to 0x10 turns 6000 (0x1770) into 0x101770, or
    // 1054576 bytes.
    const Case cases[] = {
        {"loops back to itself",
         [](Bytes& image, const Layout& l, UInt16 first, std::size_t) { setFat12(image, l, first, first); }},
        {"runs past the clusters",
         [](Bytes& image, const Layout& l, UInt16 first, std::size_t) { setFat12(image, l, first, 0xFEF); }},
        {"reaches a free cluster",
         [](Bytes& image, const Layout& l, UInt16 first, std::size_t) { setFat12(image, l, first, 0); }},
        {"reaches a bad cluster",
         [](Bytes& image, const Layout& l, UInt16 first, std::size_t) { setFat12(image, l, first, 0xFF7); }},
        {"ends before the size",
         [](Bytes& image, const Layout& l, UInt16 first, std::size_t) { setFat12(image, l, first, 0xFFF); }},
        {"starts at cluster 0",
         [](Bytes& image, const Layout&, UInt16, std::size_t entry) { image[entry + 26] = image[entry + 27] = 0; }},
        {"starts past the clusters",
         [](Bytes& image, const Layout&, UInt16, std::size_t entry) { image[entry + 26] = image[entry + 27] = 0xF0; }},
        {"states more than its chain",
         [](Bytes& image, const Layout&, UInt16, std::size_t entry) { image[entry + 30] = 0x10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so no damage carries over into the next.
        Bytes image = original;
        c.damage(image, layout, first, big);
        const OpenedFormatReader opened = openFat(image);
        ASSERT_EQ(opened.status, S_OK);
        const std::map<UInt32, Decoded> decoded = decodeAll(opened);
        for (const auto& [path, index] : indexByPath(opened)) {
            if (opened.items()[index].isDir) {
                continue;
            }
            // The other files must still decode, which shows that the failure stays with the
            // damaged chain.
            EXPECT_EQ(decoded.at(index).outcome.result(),
                      path == "fragmented.bin" ? engine::kDataError : engine::kOK)
                << path;
        }
    }
}

TEST(FatReader, AFolderThatHoldsItselfIsListedOnceAndFails) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t sub = entryAt(image, layout.rootOffset, 512, "SUB        ");
    const UInt16 subCluster = le16(image.data() + sub + 26);
    // inner.bin, in sub, becomes a folder whose first cluster is sub's own.
    const std::size_t inner = entryAt(image, layout.clusterOffset(subCluster), 64, "INNER   BIN");
    // Byte 11 holds the attributes. With 0x10 there the record is a folder, and bytes 26 and 27
    // point it back at the cluster it is stored in.
    image[inner + 11] = 0x10;
    image[inner + 26] = static_cast<Byte>(subCluster);
    image[inner + 27] = static_cast<Byte>(subCluster >> 8);
    const OpenedFormatReader opened = openFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    ASSERT_EQ(indices.count("sub/inner.bin"), 1u);
    const Item& loop = opened.items()[indices.at("sub/inner.bin")];
    EXPECT_TRUE(loop.isDir);
    // An item without a failure would not pass: an empty optional never equals a value.
    EXPECT_EQ(loop.failure, engine::kDataError);
    EXPECT_EQ(indices.count("sub/inner.bin/inner.bin"), 0u);
    // The same nine items as in the undamaged volume: the looping folder is listed but not
    // entered, so it adds none.
    EXPECT_EQ(opened.items().size(), 9u);
}

TEST(FatReader, AFolderWhoseChainIsBrokenFailsAndItsNeighboursRead) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t sub = entryAt(image, layout.rootOffset, 512, "SUB        ");
    // Marks sub's first cluster as free in the table while its directory record still points
    // there. The folder therefore keeps its name in the root, but its contents cannot be followed.
    setFat12(image, layout, le16(image.data() + sub + 26), 0);
    const OpenedFormatReader opened = openFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    EXPECT_EQ(opened.items()[indices.at("sub")].failure, engine::kDataError);
    EXPECT_EQ(indices.count("sub/inner.bin"), 0u);
    EXPECT_TRUE(decodeAll(opened).at(indices.at("HELLO.TXT")).outcome.isOk());
}

// A long name whose checksum or order does not match is dropped for the
// short name it stood before.
TEST(FatReader, AMismatchedLongNameGivesWayToTheShortName) {
    const Bytes original = smallVolume();
    const Layout layout(original);
    // Long-name records stand before the short entry in reverse order, 13 characters each. This
    // 33-character name takes three, and the one just before the short entry holds its beginning.
    const std::size_t shortEntry = entryAt(original, layout.rootOffset, 512, "ALONGF~1TXT");
    for (const int damage : {0, 1}) {
        Bytes image = original;
        const std::size_t lastPiece = shortEntry - 32;  // sequence 1
        if (damage == 0) {
            // Each long-name record repeats a checksum of the 11 short-name bytes, so one flipped
            // bit unties it from the short entry.
            image[lastPiece + 13] ^= 0x01;  // its checksum
        } else {
            // The sequence then has 2 twice and no 1, so the name has no valid beginning.
            image[lastPiece] = 0x02;  // its sequence number
        }
        const OpenedFormatReader opened = openFat(image);
        ASSERT_EQ(opened.status, S_OK);
        const std::map<std::string, UInt32> indices = indexByPath(opened);
        EXPECT_EQ(indices.count("ALONGF~1.TXT"), 1u) << damage;
        EXPECT_EQ(indices.count("A long file name, with spaces.txt"), 0u) << damage;
    }
}

// Short names: the lower-case flags, and 0x05 standing for a first byte 0xE5
// (in code page 437: U+03C3).
TEST(FatReader, ShortNamesKeepTheirFlagsAndTheEscapedFirstByte) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t hello = entryAt(image, layout.rootOffset, 512, "HELLO   TXT");
    // Bit 0x10 of byte 12 covers the extension and 0x08 the base name. Only the first is set, so
    // HELLO stays in capitals.
    image[hello + 12] = 0x10;  // lower-case extension only
    const std::size_t a = entryAt(image, layout.rootOffset, 512, "A       TXT");
    // 0xE5 as a first byte marks a deleted record, which is why a name that really starts with it
    // is stored with 0x05. The reader must turn it back and not skip the file.
    image[a] = 0x05;
    const OpenedFormatReader opened = openFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    EXPECT_EQ(indices.count("HELLO.txt"), 1u);
    EXPECT_EQ(indices.count("\xCF\x83.TXT"), 1u);
}

// Joins the two halves into one count of 100 ns steps. A missing time gives 0, so it cannot match
// the non-zero times expected below.
UInt64 ticks(const std::optional<FILETIME>& time) {
    return time ? UInt64{time->dwHighDateTime} << 32 | time->dwLowDateTime : 0;
}

// Times are local wall-clock time, read as UTC; creation has 10 ms steps
// past its two seconds; a zero date is no time at all.
TEST(FatReader, TimesAreReadAsUtc) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t hello = entryAt(image, layout.rootOffset, 512, "HELLO   TXT");
    // The year counts from 1980 in the top seven bits, then four bits of month and five of day; 21
    // stands for 2001. The time below counts seconds in twos, so 6 is stored as 3.
    const UInt16 date = (21 << 9) | (2 << 5) | 3;      // 2001-02-03
    const UInt16 time = (4 << 11) | (5 << 5) | (6 / 2);  // 04:05:06
    // Byte 14 starts the creation time and date, byte 22 those of the last write. Both get the
    // same stamp, so only the extra byte set below can make them differ.
    for (const std::size_t at : {hello + 14, hello + 22}) {
        image[at] = static_cast<Byte>(time);
        image[at + 1] = static_cast<Byte>(time >> 8);
        image[at + 2] = static_cast<Byte>(date);
        image[at + 3] = static_cast<Byte>(date >> 8);
    }
    // 150 steps of 10 ms move creation from 04:05:06 to 04:05:07.5, hence the second and the
    // 500000000 ns expected below. The write time has no such field and stays at 04:05:06.
    image[hello + 13] = 150;  // 1.5 s
    // The last access has a date only, at bytes 18 and 19.
    image[hello + 18] = image[hello + 19] = 0;
    const OpenedFormatReader opened = openFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const Item& item = opened.items()[indexByPath(opened).at("HELLO.TXT")];
    EXPECT_EQ(ticks(item.mTime), ticks(fileTimeFrom(981173106, 0)));
    EXPECT_EQ(ticks(item.cTime), ticks(fileTimeFrom(981173107, 500000000)));
    EXPECT_FALSE(item.aTime.has_value());
}

// Cut anywhere, forged anywhere in its first sectors: an open failure or
// failing items, and never a crash or a hang.
TEST(FatReader, CutAndForgedVolumesFailCleanly) {
    const Bytes original = smallVolume();
    // The sizes fall on both sides of sector boundaries: 511 and 512, then 17919 and 17920, which
    // is 35 sectors of 512 bytes. The committed volume must be at least 65535 bytes long for the
    // slices below.
    for (std::size_t size : {0, 100, 511, 512, 1024, 2048, 17919, 17920, 20000, 40000, 65535}) {
        SCOPED_TRACE(size);
        const OpenedFormatReader opened = openFat(Bytes(original.begin(), original.begin() + size));
        if (opened.status == S_OK) {
            for (const auto& [index, got] : decodeAll(opened)) {
                const Item& item = opened.items()[index];
                // A cut volume may still open, but an item that reports success must deliver its
                // full stated size; a short read has to show as a failure.
                if (got.outcome.isOk()) {
                    EXPECT_EQ(got.data.size(), item.size.value_or(0));
                }
            }
        } else {
            // The only refusal accepted is S_FALSE; an error code would fail the test.
            EXPECT_EQ(opened.status, S_FALSE);
        }
    }
    // Billions of sectors over 64 KiB, with a table as long as it takes
    // (FAT32 by its cluster count): the table the image holds bounds it.
    Bytes huge = original;
    // A zero 16-bit sector count at 19 makes the 32-bit one at 32 count, here 0xFFFFFFFF or
    // 4294967295 sectors.
    huge[19] = huge[20] = 0;
    huge[32] = huge[33] = huge[34] = huge[35] = 0xFF;
    const OpenedFormatReader manySectors = openFat(huge);
    if (manySectors.status == S_OK) {
        decodeAll(manySectors);
    }
    // Zero root entries and a zero 16-bit table length switch the volume to the FAT32 fields. The
    // table then claims at least 0xFFFFFF (16777215) sectors, and the root folder starts at
    // cluster 2. Neither forged volume has a required status: the check is that opening and
    // decoding return.
    huge[17] = huge[18] = huge[22] = huge[23] = 0;
    huge[36] = huge[37] = huge[38] = 0xFF;
    huge[44] = 2;
    huge[45] = huge[46] = huge[47] = 0;
    const OpenedFormatReader longTable = openFat(huge);
    if (longTable.status == S_OK) {
        decodeAll(longTable);
    }
    // Goes through the first eight 512-byte sectors one offset at a time, each time from the
    // original, so the damages do not add up.
    for (std::size_t at = 0; at < 4096; ++at) {
        const OpenedFormatReader opened = openFat(enginetest::flipped(original, at));
        if (opened.status == S_OK) {
            decodeAll(opened);
        }
    }
}

// One volume of each FAT type, as mkfs.fat and mtools write them.
struct MadeVolume {
    // The type is forced with -F, so the size must suit it. FAT32 needs at least 65525 clusters:
    // 40000 KiB is 80000 sectors of 512 bytes, enough when a cluster is one sector.
    int fatBits;
    int sizeKiB;
};

class FatTypesTest : public ::testing::TestWithParam<MadeVolume> {};

TEST_P(FatTypesTest, ReadsWhatMtoolsWrote) {
    TempDir dir;
    const fs::path image = dir.path() / "volume.img";
    // With -C mkfs.fat creates the image file itself and takes its size in blocks of 1024 bytes.
    run("mkfs.fat -C " + quoted(image) + " " + std::to_string(GetParam().sizeKiB) + " -F " +
        std::to_string(GetParam().fatBits) + " >/dev/null");
    // Large enough to span many clusters, so the reader has to follow a long chain through the
    // table.
    const Bytes big = pattern(300000);
    writeFile(dir.path() / "big.bin", big);
    writeFile(dir.path() / "note.txt", text("note\n"));
    // Stops mtools from refusing the image over its geometry checks.
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    // The "::" prefix means the image given with -i. The outer folder comes first because the
    // inner one needs it to exist.
    run(mtools + "mmd -i " + quoted(image) + " ::/deep ::/deep/er");
    run(mtools + "mcopy -i " + quoted(image) + " " + quoted(dir.path() / "big.bin") + " ::/deep/er/big.bin");
    run(mtools + "mcopy -i " + quoted(image) + " " + quoted(dir.path() / "note.txt") + " ::/Note.txt");
    const Bytes bytes = readFile(image);
    EXPECT_EQ(Layout(bytes).fatBytes > 0, true);
    const OpenedFormatReader opened = openFat(bytes);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    // The two folders and the two files; the map counts distinct paths.
    EXPECT_EQ(indices.size(), 4u);
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    ASSERT_EQ(indices.count("deep/er/big.bin"), 1u);
    EXPECT_TRUE(decoded.at(indices.at("deep/er/big.bin")).data == big);
    EXPECT_TRUE(decoded.at(indices.at("Note.txt")).data == text("note\n"));
    EXPECT_TRUE(opened.items()[indices.at("deep/er")].isDir);
}

// The last argument names the instances Fat12, Fat16 and Fat32. These suffixes must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mkfs, FatTypesTest,
                         ::testing::Values(MadeVolume{12, 2048}, MadeVolume{16, 16384}, MadeVolume{32, 40000}),
                         [](const ::testing::TestParamInfo<MadeVolume>& info) {
                             return "Fat" + std::to_string(info.param.fatBits);
                         });

}  // namespace
}  // namespace enginelib
