// Real archives of the formats that cannot be written here, read by the
// engine and by bsdtar, which must agree.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

// One libarchive test archive, the format id it is opened as, and the fewest items the engine must
// list. The archive is read by the engine and by bsdtar, and the two are compared by file name and
// bytes.
struct CorpusCase {
    const char* file;
    Byte formatId;
    size_t minItems;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name where it would
// otherwise dump the struct's bytes.
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.file; }

class CorpusArchive : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusArchive, ExtractsWhatBsdtarExtracts) {
    const auto path = corpus(std::string("libarchive/") + GetParam().file);
    Opened opened = openArchive(GetParam().formatId, readFile(path));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    // A floor and not an exact count, so a listing may hold more entries.
    EXPECT_GE(items.size(), GetParam().minItems);
    TempDir dir;
    const std::map<std::string, Bytes> expected = bsdtarExtract(path, dir.path());
    // With nothing extracted by bsdtar the loops below would compare nothing and the test would
    // pass.
    ASSERT_FALSE(expected.empty());
    std::map<std::string, Bytes> extracted;
    for (auto& [name, data] : engineFiles(*opened.archive.get())) {
        // rfind() from position 0 can match only at the start, so it is a prefix test: "./a/b"
        // becomes "a/b", while "a/./b" stays as it is.
        extracted[name.rfind("./", 0) == 0 ? name.substr(2) : name] = data;  // bsdtar drops "./"
    }
    // The check runs one way: each file bsdtar wrote must be there with the same bytes, but extra
    // files from the engine are not failures.
    for (const auto& [name, data] : expected) {
        ASSERT_TRUE(extracted.count(name)) << name;
        EXPECT_EQ(extracted[name], data) << name;
    }
    // The listed size must agree with the extracted bytes too. Items without a size or path, or
    // whose path bsdtar did not write, are passed over.
    for (const ListedItem& item : items) {
        if (item.size && item.path && expected.count(*item.path)) {
            EXPECT_EQ(*item.size, expected.at(*item.path).size()) << *item.path;
        }
    }
}

// The format id is chosen by hand and need not follow the extension: one .iso is opened as kUdf,
// and the file without an extension as kZip.
INSTANTIATE_TEST_SUITE_P(
    Engine, CorpusArchive,
    testing::Values(CorpusCase{"test_read_format_rar.rar", kRar, 2},
                    CorpusCase{"test_read_format_rar_compress_normal.rar", kRar, 1},
                    CorpusCase{"test_read_format_rar_filter.rar", kRar, 1},
                    CorpusCase{"test_read_format_rar5_multiple_files.rar", kRar5, 4},
                    CorpusCase{"test_read_format_rar5_unicode.rar", kRar5, 1},
                    CorpusCase{"test_read_format_cab_2.cab", kCab, 3},
                    CorpusCase{"test_read_format_cab_3.cab", kCab, 3},
                    CorpusCase{"test_read_format_lha_lh6.lzh", kLzh, 1},
                    CorpusCase{"test_read_format_lha_header2.lzh", kLzh, 1},
                    CorpusCase{"test_read_format_iso_joliet.iso", kIso, 1},
                    CorpusCase{"test_read_format_iso_xorriso.iso", kUdf, 1},
                    // Rock Ridge continuation areas, relocated and multi-extent files
                    // pass the ISO guard.
                    CorpusCase{"test_read_format_iso_rockridge_ce.iso", kIso, 3},
                    CorpusCase{"test_read_format_iso_joliet_rockridge.iso", kIso, 1},
                    CorpusCase{"test_read_format_iso_multi_extent.iso", kIso, 1},
                    CorpusCase{"test_read_format_7zip_ppmd.7z", kSevenZip, 1},
                    CorpusCase{"test_read_format_7zip_bcj2_bzip2.7z", kSevenZip, 1},
                    CorpusCase{"test_read_format_cpio_svr4_gzip_rpm.rpm", kRpm, 1},
                    CorpusCase{"test_read_format_cpio_svr4_bzip2_rpm.rpm", kRpm, 1},
                    CorpusCase{"test_read_format_ar.ar", kAr, 1},
                    CorpusCase{"test_read_format_zip_sfx", kZip, 1},
                    CorpusCase{"test_read_format_gtar_sparse_1_17_posix10.tar", kTar, 1}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name) {
            // GoogleTest allows only ASCII letters, digits and underscores here, so
            // "test_read_format_rar.rar" becomes "test_read_format_rar_rar". The cast matters
            // because std::isalnum is undefined for negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(CorpusNames, AreTakenAsUtf8WhateverTheProcessLocale) {
    Opened opened = openArchive(kRar5, readFile(corpus("libarchive/test_read_format_rar5_unicode.rar")));
    ASSERT_EQ(opened.status, S_OK);
    bool sawNonAscii = false;
    for (const ListedItem& item : listItems(*opened.archive.get())) {
        ASSERT_TRUE(item.path);
        for (const char c : *item.path) {
            // In UTF-8 each byte of a non-ASCII character is 0x80 or above. The flag shows that
            // the archive really puts such names to the test.
            sawNonAscii = sawNonAscii || static_cast<unsigned char>(c) >= 0x80;
        }
        EXPECT_EQ(item.path->find("\xEF\xBF\xBD"), std::string::npos) << *item.path;  // no U+FFFD
    }
    EXPECT_TRUE(sawNonAscii);
}

TEST(CorpusEmpty, ValidEmptyArchivesOpenWithoutItems) {
    for (const auto& [file, format] : {std::pair{"test_read_format_7zip_empty_archive.7z", kSevenZip},
                                       std::pair{"test_read_format_tar_empty_with_gnulabel.tar", kTar}}) {
        Opened opened = openArchive(format, readFile(corpus(std::string("libarchive/") + file)));
        ASSERT_EQ(opened.status, S_OK) << file;
        // Starts away from zero so that a count of 0 can only have been written by the call.
        UInt32 count = 99;
        opened.archive->GetNumberOfItems(&count);
        EXPECT_EQ(count, 0u) << file;
    }
}

}  // namespace
}  // namespace enginetest
