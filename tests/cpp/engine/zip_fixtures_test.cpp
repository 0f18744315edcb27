// Zip archives from other projects' test suites (tests/data/zip): the
// engine reads each as Python's zipfile reads it, or, for the methods
// zipfile does not know (shrinking, imploding, Deflate64), to the content
// the same file has elsewhere, every member's CRC-32 checked.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/zip/zip_fields.h"
#include "enginelib/formats/zip/zip_reader.h"
#include "platform/utf.h"

namespace enginetest {
namespace {

const std::filesystem::path kData = TOBRIN_ZIP_DATA_DIR;

OpenedFormatReader openZip(const std::string& name) {
    return OpenedFormatReader(enginelib::makeZipReader(), readFile(kData / name));
}

std::string pathOf(const enginelib::Item& item) { return item.path ? platform::toUtf8(*item.path) : std::string(); }

// Every item's data by its path, and the results of those that failed.
struct Read {
    std::vector<std::string> paths;
    std::map<std::string, Bytes> files;
    std::map<std::string, Int32> failures;
};

Read readAll(const std::string& name) {
    const OpenedFormatReader zip = openZip(name);
    EXPECT_EQ(zip.status, S_OK) << name;
    Read read;
    if (zip.status != S_OK) {
        return read;
    }
    for (const enginelib::Item& item : zip.items()) {
        read.paths.push_back(pathOf(item));
    }
    for (const auto& [index, decoded] : decodeAll(zip)) {
        const std::string path = read.paths.at(index);
        if (decoded.outcome.result() == engine::kOK) {
            read.files[path] = decoded.data;
        } else {
            read.failures[path] = decoded.outcome.result();
        }
    }
    return read;
}

// What Python's zipfile lists and reads of the archive: path, then the
// data, or "!" and the exception's name where it fails the member.
std::vector<std::pair<std::string, std::string>> zipfileRead(const std::string& name) {
    TempDir dir;
    const std::filesystem::path out = dir.path() / "listing";
    run("python3 -c '\n"
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "with open(sys.argv[2], \"w\") as out:\n"
        "    for info in z.infolist():\n"
        "        try:\n"
        "            data = z.read(info).hex()\n"
        "        except Exception as e:\n"
        "            data = \"!\" + type(e).__name__\n"
        "        out.write(info.filename + \"\\t\" + data + \"\\n\")\n"
        "' " + quoted(kData / name) + " " + quoted(out));
    std::vector<std::pair<std::string, std::string>> members;
    const Bytes text = readFile(out);
    std::string line;
    for (const Byte byte : text) {
        if (byte != '\n') {
            line += static_cast<char>(byte);
            continue;
        }
        const std::size_t tab = line.find('\t');
        members.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        line.clear();
    }
    return members;
}

std::string hexOf(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const Byte byte : data) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// ---- Archives zipfile reads: the engine lists and reads the same ---------

struct AgreementCase {
    const char* archive;
    std::size_t members;
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.archive; }

class ZipfileAgreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(ZipfileAgreement, ListsAndReadsWhatZipfileDoes) {
    const auto expected = zipfileRead(GetParam().archive);
    ASSERT_EQ(expected.size(), GetParam().members);
    const OpenedFormatReader zip = openZip(GetParam().archive);
    ASSERT_EQ(zip.status, S_OK);
    ASSERT_EQ(zip.items().size(), expected.size());
    const std::map<UInt32, Decoded> decoded = decodeAll(zip);
    for (UInt32 i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pathOf(zip.items()[i]), expected[i].first) << i;
        ASSERT_EQ(decoded.count(i), 1u) << i;
        EXPECT_EQ(decoded.at(i).outcome.result(), engine::kOK) << i;
        EXPECT_EQ(hexOf(decoded.at(i).data), expected[i].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ZipfileAgreement,
    testing::Values(
        // Two directory entries for one local header: two items.
        AgreementCase{"COMPRESS-227.zip", 2},
        // Packed bytes after each deflate stream's end are no damage.
        AgreementCase{"archive_with_bytes_after_data.zip", 2},
        AgreementCase{"bla-stored.zip", 2}, AgreementCase{"bla.zip", 2}),
    [](const auto& info) {
        std::string name = info.param.archive;
        name = name.substr(0, name.find('.'));
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// ---- Stored members with data descriptors --------------------------------

// A writer added a data descriptor after each stored member but left the
// directory's offsets as they were: zipfile moves every member by the
// descriptor's length and fails the first; the engine finds each member's
// local header and reads both, with the data the plain archive holds.
TEST(ZipFixtures, StoredMembersWithDataDescriptorsReadWhole) {
    const Read plain = readAll("bla-stored.zip");
    ASSERT_EQ(plain.files.size(), 2u);
    for (const char* archive : {"bla-stored-dd.zip", "bla-stored-dd-nosig.zip"}) {
        const Read read = readAll(archive);
        EXPECT_EQ(read.paths, plain.paths) << archive;
        EXPECT_EQ(read.files, plain.files) << archive;
        EXPECT_TRUE(read.failures.empty()) << archive;
        const auto zipfile = zipfileRead(archive);
        ASSERT_EQ(zipfile.size(), 2u);
        EXPECT_EQ(zipfile[0].second, "!BadZipFile");
        EXPECT_EQ(zipfile[1].second, hexOf(plain.files.at("test2.xml")));
    }
}

// ---- Unicode Path fields ---------------------------------------------------

// The header's name is binary; of its four Unicode Path fields the first
// names nothing, the second is of another version, the third for another
// name: the fourth names the member (as zipfile 3.12 reads it).
TEST(ZipFixtures, AnEmptyUnicodePathFieldNamesNothing) {
    const Read read = readAll("unicode-path-extra-field.zip");
    ASSERT_EQ(read.paths.size(), 1u);
    EXPECT_EQ(read.paths[0], "\xe4\xb8\x83\xe4\xb8\xaa\xe6\x88\xbf\xe9\x97\xb4.txt");
    EXPECT_EQ(read.files.size(), 1u);
    EXPECT_TRUE(read.files.begin()->second.empty());
}

// One Unicode Path field: version, the CRC-32 of the header's name, the name.
std::string unicodeField(Byte version, const std::string& headerName, const std::string& name) {
    const UInt32 crc = crc32Of(Bytes(headerName.begin(), headerName.end()));
    std::string field = {'\x75', '\x70', static_cast<char>(5 + name.size()), 0, static_cast<char>(version)};
    for (int i = 0; i < 4; ++i) {
        field += static_cast<char>(crc >> (8 * i));
    }
    return field + name;
}

TEST(ZipFixtures, UnicodePathFieldsAreWeighedInTurn) {
    const struct {
        const char* what;
        std::string headerName;
        std::string extra;
        std::optional<std::string> expected;
    } cases[] = {
        {"one field", "plain", unicodeField(1, "plain", "\xc3\xa9"), "\xc3\xa9"},
        {"for another name", "plain", unicodeField(1, "other", "x"), std::nullopt},
        {"another version", "plain", unicodeField(2, "plain", "x"), std::nullopt},
        {"no name, then one", "plain", unicodeField(1, "plain", "") + unicodeField(1, "plain", "y"), "y"},
        {"no name alone", "plain", unicodeField(1, "plain", ""), std::nullopt},
        {"two usable: the last", "plain", unicodeField(1, "plain", "a") + unicodeField(1, "plain", "b"), "b"},
        // An empty header name has the CRC of no bytes, as zipfile and
        // Info-ZIP compute it: the field names the member.
        {"empty header name", "", unicodeField(1, "", "named"), "named"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enginelib::zipfields::unicodePath(reinterpret_cast<const Byte*>(c.extra.data()), c.extra.size(),
                                                    c.headerName),
                  c.expected)
            << c.what;
    }
}

// ---- Methods zipfile does not read -----------------------------------------

Bytes gunzip(const std::filesystem::path& path) {
    TempDir dir;
    run("python3 -c 'import gzip, sys; open(sys.argv[2], \"wb\").write(gzip.open(sys.argv[1]).read())' " +
        quoted(path) + " " + quoted(dir.path() / "out"));
    return readFile(dir.path() / "out");
}

TEST(ZipFixtures, Deflate64MembersReadAsTheirOtherCopies) {
    const Bytes lorem = gunzip(kData / "lorem-ipsum.txt.gz");
    ASSERT_EQ(lorem.size(), 144060u);
    EXPECT_EQ(readAll("lorem-ipsum-deflate64.zip").files, (std::map<std::string, Bytes>{{"lorem-ipsum.txt", lorem}}));
    EXPECT_EQ(readAll("COMPRESS-380.zip").files,
              (std::map<std::string, Bytes>{{"input2", readFile(kData / "COMPRESS-380-input")}}));
}

TEST(ZipFixtures, ImplodedMembersRead) {
    const Bytes lorem = gunzip(kData / "lorem-ipsum.txt.gz");
    EXPECT_EQ(readAll("lorem-ipsum-implode.zip").files, (std::map<std::string, Bytes>{{"LOREM.TXT", lorem}}));
    // Each dictionary size and tree count: the sizes the fixtures' own
    // tests state, and the CRC-32 each member holds, which the engine checks.
    const Read small = readAll("imploding-4Kdict-2trees.zip");
    EXPECT_TRUE(small.failures.empty());
    ASSERT_EQ(small.files.count("HEADER.TXT"), 1u);
    EXPECT_EQ(small.files.at("HEADER.TXT").size(), 818u);
    const Read large = readAll("imploding-8Kdict-3trees.zip");
    EXPECT_TRUE(large.failures.empty());
    ASSERT_EQ(large.files.count("LICENSE.TXT"), 1u);
    EXPECT_EQ(large.files.at("LICENSE.TXT").size(), 11560u);
}

TEST(ZipFixtures, ShrunkMembersRead) {
    // Whole, to their stated sizes and CRC-32s, which the engine checks.
    const Read read = readAll("SHRUNK.ZIP");
    EXPECT_TRUE(read.failures.empty());
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files.at("TEST1.XML").size(), 76u);
    EXPECT_EQ(read.files.at("TEST2.XML").size(), 81u);
}

}  // namespace
}  // namespace enginetest
