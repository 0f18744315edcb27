// The compound file reader over files in memory: files of both sector
// sizes written by the tests' own writer (tests/python/cfb_writer.py,
// which also wrote tests/data/compound with expected.tsv), damaged on
// purpose, and an installer database written by wixl.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/compound/compound_names.h"
#include "enginelib/formats/compound/compound_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
namespace fs = std::filesystem;

const fs::path kDataDir = TOBRIN_COMPOUND_DATA_DIR;

// One tab-separated row of expected.tsv, the fields in column order. `path` is compared with the
// item's path in UTF-8, and `crc32` as text, so it has to be written the way crc32Hex writes it.
struct ExpectedItem {
    std::string file;
    std::string path;
    std::string kind;  // file or dir
    UInt64 size = 0;
    std::string crc32;
    std::string result;  // ok or data_error
};

// Reads the whole table on each call and keeps the rows whose first column is `file`. A table that
// cannot be opened gives an empty result, not an error, which is why the caller asserts that there
// are rows.
std::vector<ExpectedItem> expectedItems(const std::string& file) {
    std::ifstream table(kDataDir / "expected.tsv");
    std::vector<ExpectedItem> rows;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        ExpectedItem row;
        std::string size;
        std::getline(fields, row.file, '\t');
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, row.crc32, '\t');
        std::getline(fields, row.result, '\t');
        // Runs before the row is filtered by file, so every line needs a number in its fourth
        // column, directories included. A blank line or a row of column titles would throw
        // std::invalid_argument.
        row.size = std::stoull(size);
        if (row.file == file) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Lower-case and padded with zeros to eight digits, so 0x1a2b becomes "00001a2b". The ninth char
// holds the terminating NUL.
std::string crc32Hex(const Bytes& data) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", enginetest::crc32Of(data));
    return text;
}

std::string utf8(const std::optional<std::u16string>& path) {
    return path ? platform::toUtf8(*path) : std::string("<none>");
}

OpenedFormatReader openCompound(Bytes bytes) { return OpenedFormatReader(makeCompoundReader(), std::move(bytes)); }

Bytes fileBytes(const std::string& name) { return enginetest::readFile(kDataDir / name); }

// The parameter is a file name: it is opened below kDataDir and also selects the rows of
// expected.tsv.
class CompoundFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CompoundFileTest, ListsAndReadsEveryItemAsExpected) {
    const std::vector<ExpectedItem> expected = expectedItems(GetParam());
    ASSERT_FALSE(expected.empty());
    const OpenedFormatReader opened = openCompound(fileBytes(GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), expected.size());
    std::map<std::string, UInt32> indexOf;
    for (UInt32 index = 0; index < opened.items().size(); ++index) {
        indexOf[utf8(opened.items()[index].path)] = index;
    }
    // Items sharing a path would overwrite each other in the map and leave it smaller than the
    // item list. With both sizes equal to the row count, finding each expected path below leaves
    // no item unaccounted for.
    ASSERT_EQ(indexOf.size(), expected.size()) << "every path once";
    for (const ExpectedItem& want : expected) {
        SCOPED_TRACE(want.path);
        ASSERT_EQ(indexOf.count(want.path), 1u);
        const UInt32 index = indexOf[want.path];
        const Item& item = opened.items()[index];
        EXPECT_EQ(item.isDir, want.kind == "dir");
        // Whatever is not "ok" in the table has to be reported as kDataError on the item itself,
        // at open and before anything is decoded. Directories are held to this too.
        const std::optional<Int32> failure =
            want.result == "ok" ? std::nullopt : std::optional<Int32>(engine::kDataError);
        EXPECT_EQ(item.failure, failure);
        if (item.isDir) {
            EXPECT_EQ(item.attrib, UInt32{FILE_ATTRIBUTE_DIRECTORY});
            continue;
        }
        EXPECT_TRUE(item.isRegularFile);
        EXPECT_EQ(item.size, want.size);
        // A failed item still has to list the size the table gives, but its data is not decoded
        // here.
        if (failure) {
            continue;
        }
        const Decoded got = enginetest::decode(opened, index);
        EXPECT_TRUE(got.outcome.isOk());
        EXPECT_EQ(got.data.size(), want.size);
        EXPECT_EQ(crc32Hex(got.data), want.crc32);
    }
}

// The files with damaged structures go through the same test as the sound ones: each must open
// with S_OK, and damage may show only as the failure of single items.
INSTANTIATE_TEST_SUITE_P(Written, CompoundFileTest,
                         ::testing::Values("sectors512.cfb", "sectors4096.cfb", "scattered512.cfb",
                                           "scattered4096.cfb", "fat-loop.cfb", "forged-size.cfb",
                                           "directory-loop.cfb", "child-loop.cfb", "packed-names.cfb",
                                           "truncated.cfb"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "fat-loop.cfb" becomes "fat_loop_cfb". Two
                             // files whose names differ only in punctuation would collide.
                             std::string name;
                             for (const char c : info.param) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

TEST(CompoundReader, StoragesComeBeforeWhatTheyHoldAndKeepTheirTimes) {
    const OpenedFormatReader opened = openCompound(fileBytes("sectors512.cfb"));
    ASSERT_EQ(opened.status, S_OK);
    std::vector<std::string> paths;
    for (const Item& item : opened.items()) {
        paths.push_back(utf8(item.path));
    }
    // `paths` is filled in item order, so a position in it is also the item's index. That lets
    // iterators be compared for order and the distance from begin() pick the item.
    const auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path); };
    EXPECT_LT(at("ObjectPool"), at("ObjectPool/_1234"));
    EXPECT_LT(at("ObjectPool/_1234"), at("ObjectPool/_1234/Contents"));
    // 2001-02-03 04:05:06 UTC, as the writer set it on every entry.
    const Item& item = opened.items()[static_cast<std::size_t>(at("Data") - paths.begin())];
    ASSERT_TRUE(item.mTime.has_value());
    const UInt64 ticks = UInt64{item.mTime->dwHighDateTime} << 32 | item.mTime->dwLowDateTime;
    // A FILETIME counts units of 100 ns from 1601. 981173106 is the time in Unix seconds,
    // 11644473600 the seconds from 1601 to 1970, and 10000000 the units in a second.
    EXPECT_EQ(ticks, (981173106ull + 11644473600ull) * 10000000ull);
    EXPECT_FALSE(item.cTime.has_value());
}

TEST(CompoundReader, InstallerDatabaseOfWixl) {
    const OpenedFormatReader opened = openCompound(fileBytes("wixl.msi"));
    ASSERT_EQ(opened.status, S_OK);
    std::vector<std::string> paths;
    for (const Item& item : opened.items()) {
        paths.push_back(utf8(item.path));
        // Units from 0x3800 to 0x4840 are the packed form of installer names. One left in a path
        // would mean that the reader did not recognise the file as an installer database.
        for (const char16_t unit : *item.path) {
            EXPECT_FALSE(unit >= 0x3800 && unit <= 0x4840) << paths.back();
        }
    }
    for (const std::string name : {"!_Tables", "!_StringPool", "!_StringData", "!_Columns", "!File", "!Component",
                                   "demo.cab", "[5]SummaryInformation"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end()) << name;
    }
    for (const auto& [index, decoded] : enginetest::decodeAll(opened)) {
        EXPECT_TRUE(decoded.outcome.isOk()) << paths[index];
        EXPECT_EQ(decoded.data.size(), opened.items()[index].size);
    }
}

TEST(CompoundNames, PackedOnlyInInstallerFiles) {
    // 0x4840 stands for '!'. The others hold two characters, low six bits first, from the alphabet
    // 0-9, A-Z, a-z, '.', '_': 0x3F3F - 0x3800 = 0x73F gives 63 and 28, "_S", and 0x4577 gives 55
    // and 53, "tr".
    const std::u16string packed = u"\x4840\x3F3F\x4577";  // how "!_StringData" begins
    EXPECT_EQ(compound::displayName(packed, true), u"!_Str");
    EXPECT_EQ(compound::displayName(packed, false), packed);
    EXPECT_EQ(compound::displayName(u"\x05SummaryInformation", false), u"[5]SummaryInformation");
    EXPECT_EQ(compound::displayName(u"\x01" u"Ole10Native", true), u"[1]Ole10Native");
    // From 0x4800 to 0x483F a unit holds a single character: 0x3F is 63, '_', and 0x3E is 62, '.'.
    EXPECT_EQ(compound::displayName(u"\x483F\x483E", true), u"_.");
}

TEST(CompoundReader, RefusesWhatIsNoCompoundFile) {
    Bytes good = fileBytes("sectors512.cfb");
    struct Case {
        const char* name;
        std::size_t offset;
        Bytes bytes;
    };
    // Each case overwrites a few header bytes, little-endian. Shift 10 would mean sectors of 1024
    // bytes, where the format has 9 (512) and 12 (4096). A mini shift of 9 equals this file's
    // sector shift, and the directory's first sector becomes 0x0FFFFFF0, far past the end.
    const std::vector<Case> cases = {
        {"signature", 0, {0x00}},
        {"sector shift 10", 0x1E, {10, 0}},
        {"mini shift as large as the sector", 0x20, {9, 0}},
        {"byte order", 0x1C, {0xFF, 0xFE}},
        {"directory nowhere", 0x30, {0xF0, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that only the one field can be the cause of the refusal.
        Bytes bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(openCompound(bytes).status, S_FALSE);
    }
    // 300 bytes end inside the 512-byte header.
    EXPECT_EQ(openCompound(Bytes(good.begin(), good.begin() + 300)).status, S_FALSE);
    EXPECT_EQ(openCompound(Bytes()).status, S_FALSE);
}

// Random damage anywhere: every open ends, every item decodes or fails,
// and no item decodes to more than the file holds.
TEST(CompoundReader, RandomDamageIsAnsweredAndBounded) {
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    for (const std::string name : {"scattered512.cfb", "sectors4096.cfb", "wixl.msi"}) {
        const Bytes good = fileBytes(name);
        for (int round = 0; round < 300; ++round) {
            Bytes bytes = good;
            for (int flips = 0; flips < 8; ++flips) {
                // The right side is evaluated first in C++17, so the first draw is the value and
                // the second the position. Splitting the line in reading order would change the
                // damage. Positions may repeat and a value may equal the old one, so at most eight
                // bytes change.
                bytes[random() % bytes.size()] = static_cast<Byte>(random());
            }
            const OpenedFormatReader opened = openCompound(bytes);
            if (opened.status != S_OK) {
                EXPECT_EQ(opened.status, S_FALSE);
                continue;
            }
            // The format has no checksums, so a changed content byte can decode as good. Only the
            // size is therefore checked, not the outcome or the data.
            for (const auto& [index, decoded] : enginetest::decodeAll(opened)) {
                EXPECT_LE(decoded.data.size(), bytes.size());
            }
        }
    }
}

}  // namespace
}  // namespace enginelib
