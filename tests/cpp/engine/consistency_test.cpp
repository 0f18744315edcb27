// Data and size agree: an item reported whole has exactly its listed size
// and the right bytes, whatever libarchive does on the way; where it
// cannot deliver them, the item fails instead.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

struct Extraction {
    std::vector<ListedItem> items;
    std::map<UInt32, Int32> results;
    std::map<UInt32, Bytes> data;
};

Extraction extractEverything(Byte formatId, const Bytes& archive) {
    Extraction extraction;
    Opened opened = openArchive(formatId, archive);
    EXPECT_EQ(opened.status, S_OK);
    if (opened.status != S_OK) {
        return extraction;
    }
    extraction.items = listItems(*opened.archive.get());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    extraction.results = callback->results();
    extraction.data = callback->data();
    return extraction;
}

std::optional<UInt32> indexOf(const Extraction& extraction, const std::string& path) {
    for (UInt32 i = 0; i < extraction.items.size(); ++i) {
        if (extraction.items[i].path == path) {
            return i;
        }
    }
    return std::nullopt;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct CorpusCase {
    const char* file;
    Byte formatId;
};

void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.file; }

class WholeItems : public testing::TestWithParam<CorpusCase> {};

// Symbolic links (whose stored size is their target's length), zisofs
// files libarchive stops short in, rar5 and zip entries with forged sizes.
TEST_P(WholeItems, AnItemReportedWholeHasItsListedSize) {
    const Extraction extraction = extractEverything(GetParam().formatId, readFile(corpus(std::string("libarchive/") + GetParam().file)));
    ASSERT_FALSE(extraction.items.empty());
    for (const auto& [index, result] : extraction.results) {
        const ListedItem& item = extraction.items[index];
        if (result == engine::kOK && !item.isDir && item.size) {
            EXPECT_EQ(extraction.data.at(index).size(), *item.size) << *item.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, WholeItems,
    testing::Values(CorpusCase{"test_gcpio_compat_ref.bin", kCpio}, CorpusCase{"test_gcpio_compat_ref.newc", kCpio},
                    CorpusCase{"test_read_format_cpio_symlink_trailer.cpio", kCpio},
                    CorpusCase{"test_read_format_iso_zisofs.iso", kIso},
                    CorpusCase{"test_read_format_rar5_bytes_remaining_underflow.rar", kRar5},
                    CorpusCase{"test_read_format_rar5_multiarchive_solid.vol01.rar", kRar5},
                    CorpusCase{"test_read_format_zip_uncompressed_size_off_by_4gib.zip", kZip}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// libarchive hands back 32 KiB of a 12 MB zisofs file (and of its hard
// link) and says the data ended: those items fail, the rest are whole.
TEST(WholeItems, ZisofsFilesAreRightOrFail) {
    const auto path = corpus("libarchive/test_read_format_iso_zisofs.iso");
    const Extraction extraction = extractEverything(kIso, readFile(path));
    TempDir dir;
    const std::map<std::string, Bytes> expected = bsdtarExtract(path, dir.path());
    for (const char* name : {"file", "hardlink"}) {
        const std::optional<UInt32> index = indexOf(extraction, name);
        ASSERT_TRUE(index) << name;
        ASSERT_TRUE(expected.count(name)) << name;
        if (extraction.results.at(*index) == engine::kOK) {
            EXPECT_EQ(extraction.data.at(*index), expected.at(name)) << name;
        } else {
            EXPECT_EQ(extraction.results.at(*index), engine::kDataError) << name;
        }
    }
}

struct LinkCase {
    const char* file;
    Byte formatId;
    const char* link;
    const char* target;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.file << ' ' << c.link; }

class SymbolicLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLinks, DataIsTheTargetAndSizeItsLength) {
    const Extraction extraction = extractEverything(GetParam().formatId, readFile(corpus(std::string("libarchive/") + GetParam().file)));
    const std::optional<UInt32> index = indexOf(extraction, GetParam().link);
    ASSERT_TRUE(index);
    const std::string target = GetParam().target;
    EXPECT_EQ(extraction.items[*index].size, target.size());
    EXPECT_EQ(extraction.results.at(*index), engine::kOK);
    EXPECT_EQ(extraction.data.at(*index), bytesOf(target));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SymbolicLinks,
    testing::Values(LinkCase{"test_gcpio_compat_ref.newc", kCpio, "symlink", "file"},
                    LinkCase{"test_gcpio_compat_ref.bin", kCpio, "symlink", "file"},
                    LinkCase{"test_read_format_iso_zisofs.iso", kIso, "symlink4", ".././../tmp"},
                    LinkCase{"test_read_format_iso_zisofs.iso", kIso, "symlink3", "/tmp/.."}));

// Links written here by each writer that stores them: the same answer.
TEST(SymbolicLinks, EveryWriterGivesTheTarget) {
    TempDir dir;
    const auto tree = dir.path() / "tree";
    run("mkdir -p " + quoted(tree) + " && printf data > " + quoted(tree / "file") + " && ln -s 'd\xC3\xA9j\xC3\xA0/file' " +
        quoted(tree / "link"));
    const std::string target = "d\xC3\xA9j\xC3\xA0/file";
    for (const auto& [writer, formatId] : {std::pair{"pax", kTar}, std::pair{"cpio", kCpio}, std::pair{"zip", kZip},
                                           std::pair{"7zip", kSevenZip}, std::pair{"xar", kXar}}) {
        const auto archive = dir.path() / (std::string("archive.") + writer);
        const std::string format = std::string(writer) == "cpio" ? "newc" : writer;
        run("cd " + quoted(tree) + " && bsdtar -cf " + quoted(archive) + " --format " + format + " file link");
        const Extraction extraction = extractEverything(formatId, readFile(archive));
        const std::optional<UInt32> index = indexOf(extraction, "link");
        ASSERT_TRUE(index) << writer;
        EXPECT_EQ(extraction.items[*index].size, target.size()) << writer;
        EXPECT_EQ(extraction.results.at(*index), engine::kOK) << writer;
        EXPECT_EQ(extraction.data.at(*index), bytesOf(target)) << writer;
    }
}

// libarchive's xar reader loops for ever on a file whose compressed stream
// ends before its stated length (bsdtar -x hangs on this fixture). That
// file fails; the files around it are read.
TEST(Xar, StreamShorterThanItsLengthFailsOnlyThatFile) {
    TempDir dir;
    run("python3 " + kScript + " xar-overlong " + quoted(dir.path() / "archive.xar"));
    const Extraction extraction = extractEverything(kXar, readFile(dir.path() / "archive.xar"));
    ASSERT_EQ(extraction.items.size(), 3u);
    const std::map<UInt32, Int32> expected = {{0, engine::kOK}, {1, engine::kDataError}, {2, engine::kOK}};
    EXPECT_EQ(extraction.results, expected);
    std::string first;
    for (int i = 0; i < 3; ++i) {
        first += "first file\n";
    }
    EXPECT_EQ(extraction.data.at(0), bytesOf(first));
    Bytes last;
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 256; ++b) {
            last.push_back(static_cast<std::uint8_t>(b));
        }
    }
    EXPECT_EQ(extraction.data.at(2), last);
}

// libarchive's rar5 reader takes directory entries that carry data; the
// engine answers with a status, whatever it is, and the process lives on.
TEST(Rar5, DirectoryWithDataEndsInAStatus) {
    Opened opened = openArchive(kRar5, readFile(corpus("libarchive/test_read_format_rar5_dirdata.rar")));
    if (opened.status == S_OK) {
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        const HRESULT status = extractAll(*opened.archive.get(), *callback.get());
        EXPECT_TRUE(status == S_OK || status == E_FAIL || status == S_FALSE) << std::hex << status;
    } else {
        EXPECT_EQ(opened.status, S_FALSE);
    }
}

}  // namespace
}  // namespace enginetest
