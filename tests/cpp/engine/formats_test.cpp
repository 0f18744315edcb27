// Every served format, made at run time: listed and extracted as the
// writer meant it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine_test_support.h"
#include "platform/bstr.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// The path of the script that writes the test archives; the build must define the macro.
const std::string kScript = ENGINE_FIXTURE_SCRIPT;

struct ContainerCase {
    const char* name;
    const char* writer;  // make_fixture.py's format name
    Byte formatId;
    bool hasFolders;
};

// googletest finds this by the argument's namespace and uses it to show the parameter. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const ContainerCase& c, std::ostream* out) { *out << c.name; }

class ContainerFormat : public testing::TestWithParam<ContainerCase> {
protected:
    // Runs before each test: writes a tree, packs it, then reads the expected files back from the
    // tree on disk. The expectation thus never passes through the engine under test.
    void SetUp() override {
        run("python3 " + kScript + " tree " + quoted(m_dir.path() / "tree"));
        run("python3 " + kScript + " " + GetParam().writer + " " + quoted(m_dir.path() / "tree") + " " +
            quoted(m_dir.path() / "archive"));
        m_expected = filesBelow(m_dir.path() / "tree");
        if (!GetParam().hasFolders) {
            // The writer stores only the plain top-level files.
            for (auto file = m_expected.begin(); file != m_expected.end();) {
                // A plain name has no slash and only ASCII bytes. The cast matters where char is
                // signed: a UTF-8 byte such as 0xC3 would be negative there and pass as below
                // 0x80.
                const bool plain = std::all_of(file->first.begin(), file->first.end(),
                                               [](char c) { return c != '/' && static_cast<unsigned char>(c) < 0x80; });
                // erase returns the iterator after the removed entry, so the loop advances in one
                // branch or the other and never uses an erased iterator.
                file = plain ? std::next(file) : m_expected.erase(file);
            }
        }
    }

    TempDir m_dir;
    std::map<std::string, Bytes> m_expected;
};

// Some writers may store "./dir/a" for "dir/a"; both must compare equal to the tree's names. rfind
// with position 0 tests only the start, so a "./" further in is left alone.
std::string withoutDotSlash(std::string path) { return path.rfind("./", 0) == 0 ? path.substr(2) : path; }

TEST_P(ContainerFormat, ListsEveryFileWithItsSize) {
    Opened opened = openArchive(GetParam().formatId, readFile(m_dir.path() / "archive"));
    ASSERT_EQ(opened.status, S_OK);
    std::set<std::string> files;
    std::set<std::string> folders;
    for (const ListedItem& item : listItems(*opened.archive.get())) {
        ASSERT_TRUE(item.path);
        const std::string path = withoutDotSlash(*item.path);
        EXPECT_NE(path.back(), '/') << path;
        if (item.isDir) {
            folders.insert(path);
            EXPECT_FALSE(item.size) << path;
            continue;
        }
        files.insert(path);
        // Must come before the lookup below, because operator[] would add a missing path to
        // m_expected and spoil the count at the end.
        ASSERT_TRUE(m_expected.count(path)) << path;
        // The size is optional, as a format need not state it, but a size that is given must be
        // right.
        if (item.size) {
            EXPECT_EQ(*item.size, m_expected[path].size()) << path;
        }
        EXPECT_TRUE(item.hasMTime) << path;
        EXPECT_FALSE(item.encrypted);
    }
    // Each listed file is already known to be expected, so equal counts mean none is missing.
    // Being a set, `files` counts a path listed twice once.
    EXPECT_EQ(files.size(), m_expected.size());
    if (GetParam().hasFolders) {
        // No file lies in this folder's path to reveal it, so it shows up only if the archive's
        // own folder entry is listed.
        EXPECT_TRUE(folders.count("dir/emptydir"));
    }
}

TEST_P(ContainerFormat, ExtractsWhatWasStored) {
    Opened opened = openArchive(GetParam().formatId, readFile(m_dir.path() / "archive"));
    ASSERT_EQ(opened.status, S_OK);
    std::map<std::string, Bytes> extracted;
    for (auto& [path, data] : engineFiles(*opened.archive.get())) {
        extracted[withoutDotSlash(path)] = data;
    }
    // Comparing whole maps catches missing files, extra files and wrong contents at once.
    EXPECT_EQ(extracted, m_expected);
}

TEST_P(ContainerFormat, TestModeDecodesWithoutAskingForOutput) {
    Opened opened = openArchive(GetParam().formatId, readFile(m_dir.path() / "archive"));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    // Set before the extraction, so the callback hands out no output streams; the decoder must
    // still run and report on each item.
    callback->withoutStreams();
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get(), true), S_OK);
    UInt32 count = 0;
    opened.archive->GetNumberOfItems(&count);
    // One result per item, folders included.
    EXPECT_EQ(callback->results().size(), count);
    for (const ExtractEvent& event : callback->events()) {
        if (event.kind == ExtractEvent::Result) {
            EXPECT_EQ(event.value, engine::kOK) << event.index;
        } else {
            // Events other than results must carry the test mode, never a request to extract.
            EXPECT_EQ(event.value, engine::kTest);
        }
    }
}

TEST_P(ContainerFormat, OtherClassesFindNothingInIt) {
    const Bytes data = readFile(m_dir.path() / "archive");
    // The formats cpio, xar, iso and ar are not in this list, so their archives are tried against
    // all seven classes; the others skip their own.
    for (const Byte other : {kZip, kTar, kSevenZip, kRar5, kCab, kGZip, kXz}) {
        if (other != GetParam().formatId) {
            // Refused, or (an image starting with zero blocks is a valid
            // empty tar) opened without items.
            Opened opened = openArchive(other, data);
            // Starts at 0, so a refused archive and one opened without items pass the same check.
            UInt32 count = 0;
            if (opened.status == S_OK) {
                opened.archive->GetNumberOfItems(&count);
            }
            EXPECT_EQ(count, 0u) << "class " << int(other);
        }
    }
}

// The first string becomes the test's suffix and the second goes to the script, so they may
// differ, as for 7zip. Only ar is marked as having no folders, which narrows its expected files in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Engine, ContainerFormat,
                         testing::Values(ContainerCase{"zip", "zip", kZip, true},
                                         ContainerCase{"tar", "tar", kTar, true},
                                         ContainerCase{"sevenzip", "7zip", kSevenZip, true},
                                         ContainerCase{"cpio", "cpio", kCpio, true},
                                         ContainerCase{"xar", "xar", kXar, true},
                                         ContainerCase{"iso", "iso9660", kIso, true},
                                         ContainerCase{"ar", "ar", kAr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// storedName is what the item's path must be; an empty optional means the format has no name to
// give.
struct StreamCase {
    const char* name;
    const char* writer;
    Byte formatId;
    std::optional<std::string> storedName;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class SingleStreamFormat : public testing::TestWithParam<StreamCase> {};

TEST_P(SingleStreamFormat, IsOneItemHoldingTheDecompressedStream) {
    TempDir dir;
    // The payload and the compressed stream come from separate runs of the script, so it has to
    // produce the same payload each time for the comparison at the end to hold.
    run("python3 " + kScript + " payload " + quoted(dir.path() / "payload"));
    run("python3 " + kScript + " " + GetParam().writer + " - " + quoted(dir.path() / "stream"));
    Opened opened = openArchive(GetParam().formatId, readFile(dir.path() / "stream"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 1u);
    // Compares optionals: a format without a name must give no path at all, not an empty one.
    EXPECT_EQ(items[0].path, GetParam().storedName);
    EXPECT_FALSE(items[0].isDir);
    EXPECT_FALSE(items[0].size);  // a stream does not state its size reliably
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    EXPECT_EQ(callback->data()[0], readFile(dir.path() / "payload"));
}

TEST_P(SingleStreamFormat, RefusesDataOfAnotherFormat) {
    TempDir dir;
    // A real zip, written by Python's own zipfile, so the data is valid for some format but not
    // for this one.
    run("python3 -c \"import zipfile; zipfile.ZipFile('" + (dir.path() / "a.zip").string() +
        "', 'w').writestr('a.txt', 'x')\"");
    EXPECT_NE(openArchive(GetParam().formatId, readFile(dir.path() / "a.zip")).status, S_OK);
    // Empty input has no signature to recognise and must be refused as well.
    EXPECT_NE(openArchive(GetParam().formatId, Bytes{}).status, S_OK);
}

// Only the gzip case expects a path, as its header has a field for the original file name.
INSTANTIATE_TEST_SUITE_P(Engine, SingleStreamFormat,
                         testing::Values(StreamCase{"gzip", "gzip", kGZip, "payload.bin"},
                                         StreamCase{"bzip2", "bzip2", kBZip2, std::nullopt},
                                         StreamCase{"xz", "xz", kXz, std::nullopt},
                                         StreamCase{"lzma", "lzma", kLzma, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleStream, CompressedTarIsOneItemTheTar) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("python3 " + kScript + " Z " + quoted(dir.path() / "tree") + " " + quoted(dir.path() / "a.tar.Z"));
    // bsdcat undoes the compression independently of the engine and gives the reference to compare
    // with.
    run("bsdcat " + quoted(dir.path() / "a.tar.Z") + " > " + quoted(dir.path() / "a.tar"));
    Opened opened = openArchive(kZ, readFile(dir.path() / "a.tar.Z"));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    // The item is the tar itself, byte for byte, and not the files inside it.
    EXPECT_EQ(callback->data()[0], readFile(dir.path() / "a.tar"));
}

TEST(SingleStream, DecompressesOneLayerOnly) {
    // This gzip stream decompresses to itself.
    const Bytes quine = readFile(corpus("libarchive/test_read_too_many_filters.gz"));
    Opened opened = openArchive(kGZip, quine);
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    EXPECT_EQ(callback->data()[0], quine);
}

TEST(SingleStream, EmptyPayloadIsOneEmptyItem) {
    for (const char* name : {"libarchive/test_empty.gz", "libarchive/test_empty.xz"}) {
        // Both names end in "z", so the search for ".gz" is what decides between the two formats.
        const Byte format = std::string(name).back() == 'z' && std::string(name).find(".gz") != std::string::npos ? kGZip : kXz;
        Opened opened = openArchive(format, readFile(corpus(name)));
        ASSERT_EQ(opened.status, S_OK) << name;
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
        // An empty payload is a success with no bytes, not a data error or an archive without
        // items.
        EXPECT_EQ(callback->results().at(0), engine::kOK) << name;
        EXPECT_TRUE(callback->data()[0].empty()) << name;
    }
}

}  // namespace
}  // namespace enginetest
