// The archive layer against the real engine library: archives of several
// formats made at test time, and the shared corpus of real-world archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "archive/bit_archive_info.h"
#include "archive/bit_mem_extractor.h"
#include "engine/properties.h"
#include "test_support.h"

namespace {

using arc::BitArchiveInfo;
using arc::BitMemExtractor;
using archive_tests::bytes;
using archive_tests::narrow;
using archive_tests::readFile;
using archive_tests::TempDir;
using archive_tests::throwsBitException;
using archive_tests::wide;

const std::vector<Byte> kHello = bytes("hello from tobrin\n");

// Gives 64 rounds of the values 0 to 255, so 64 * 256 = 16384 bytes. Zero bytes and bytes above
// 127 are included, so code that treats the content as text or stops at a zero shows up as a
// mismatch.
std::vector<Byte> numbers() {
    std::vector<Byte> data;
    for (int round = 0; round < 64; ++round) {
        for (int value = 0; value < 256; ++value) {
            data.push_back(static_cast<Byte>(value));
        }
    }
    return data;
}

// Tests reach the engine through library() and their input through fixture(). GoogleTest runs the
// two static hooks once per suite, and the derived parameterised suites inherit them, so each
// suite makes its own set of archives. They can share s_fixtures because suites run one after
// another and each teardown empties it.
class RealEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixtures = std::make_unique<TempDir>();
        // The directory has to exist before this point, since its path is the script's argument.
        // The quotes keep a path with spaces in one piece.
        const std::string command = "python3 \"" + std::string(ARCHIVE_FIXTURE_SCRIPT) + "\" \"" +
                                    s_fixtures->path().string() + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << "could not make the test archives";
    }

    static void TearDownTestSuite() { s_fixtures.reset(); }

    // Uses EXPECT_TRUE because the ASSERT macros need a function returning void. A missing file is
    // therefore recorded as a failure with its path, and control still goes on to readFile.
    static std::vector<Byte> fixture(const std::string& name) {
        const auto path = s_fixtures->path() / name;
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        return readFile(path);
    }

    // Loaded once and kept for the whole run, as the module keeps it: the
    // engine holds per-load state (its UTF-8 locale) for the life of the
    // process, which unloading it after each suite would strand.
    static const arc::BitEngineLibrary& library() {
        // The static is initialised on the first call and reused by every later one, in whichever
        // suite. It holds a plain pointer that is not deleted, so no destructor unloads the engine
        // at exit; a static object would be destroyed then.
        static const arc::BitEngineLibrary* const loaded = new arc::BitEngineLibrary(wide(TOBRIN_ENGINE_PATH));
        return *loaded;
    }

    // The index of the item with this path, failing the test when absent.
    static std::uint32_t indexOf(const std::vector<arc::BitArchiveItem>& items, const std::u16string& path) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const arc::BitArchiveItem& item) { return item.path() == path; });
        EXPECT_NE(found, items.end()) << narrow(path);
        // A value has to be returned even when nothing matched, and the end iterator must not be
        // dereferenced. The 0 is just a filler: the expectation above has already failed the test.
        return found == items.end() ? 0 : found->index();
    }

    static std::unique_ptr<TempDir> s_fixtures;
};

std::unique_ptr<TempDir> RealEngineTest::s_fixtures;

// One entry an archive must contain. For a folder the content stays empty and is not compared.
struct ExpectedItem {
    std::u16string path;
    bool isDir;
    std::vector<Byte> content;
};

// The items must be the complete listing, because the tests compare their number with the
// archive's and use it as the first invalid index. The name becomes part of the test name, so it
// must be unique and made of characters GoogleTest accepts there.
struct FormatCase {
    const char* name;
    const char* file;
    std::vector<ExpectedItem> items;
};

// Runs each TEST_P below once per FormatCase. The extraction loop is shared, so that extracting
// from bytes and extracting through an open archive are held to the same expectations.
class RealEngineFormats : public RealEngineTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // Extracts every expected item through `extract(out, index)`: files give
    // their data, folders are refused and leave the buffer alone.
    template <class Extract>
    static void expectEveryItemExtracts(const std::vector<arc::BitArchiveItem>& items,
                                        const std::vector<ExpectedItem>& expectedItems, Extract extract) {
        for (const ExpectedItem& expected : expectedItems) {
            SCOPED_TRACE(narrow(expected.path));
            const std::uint32_t index = indexOf(items, expected.path);
            // Refilled for every item, so that a result cannot be left over from the one before.
            // It also gives empty.txt a meaning: the buffer must go from "stale" to empty, which
            // an extraction that did nothing would not achieve.
            std::vector<Byte> out = bytes("stale");
            if (expected.isDir) {
                EXPECT_TRUE(throwsBitException([&] { extract(out, index); }, "Cannot extract a folder to a buffer",
                                               E_INVALIDARG));
                EXPECT_EQ(out, bytes("stale"));
            } else {
                extract(out, index);
                EXPECT_EQ(out, expected.content);
            }
        }
    }
};

TEST_P(RealEngineFormats, ListsEveryItem) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    const std::vector<arc::BitArchiveItem> items = info.itemList();
    // Equal counts, together with finding each of the distinct expected paths below, rule out
    // extra items as well as missing ones. Being an ASSERT, it stops the test before the lookups
    // when the counts differ.
    ASSERT_EQ(items.size(), GetParam().items.size());
    for (const ExpectedItem& expected : GetParam().items) {
        SCOPED_TRACE(narrow(expected.path));
        // The archive index is used here as a position in the vector, which relies on itemList
        // returning the items in index order without gaps.
        const arc::BitArchiveItem& item = items.at(indexOf(items, expected.path));
        EXPECT_EQ(item.isDir(), expected.isDir);
        if (!expected.isDir) {
            EXPECT_EQ(item.size(), expected.content.size());
        }
    }
    EXPECT_NO_THROW(info.archivePropertyMap());
}

TEST_P(RealEngineFormats, ExtractsEveryFileAndRefusesFolders) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    // The indices come from the listing made by info, while the extractor opens the bytes on its
    // own for each call. Both openings must therefore number the items alike.
    expectEveryItemExtracts(info.itemList(), GetParam().items,
                            [&](std::vector<Byte>& out, std::uint32_t index) { extractor.extract(archive, out, index); });
}

TEST_P(RealEngineFormats, IndexOnePastTheEndIsOutOfRange) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    // Valid indices run from 0 to count - 1, so count is the first bad one: 4 for the Zip and Tar
    // cases, 2 for SevenZip. It comes from the expected list, which ListsEveryItem checks against
    // the real archive.
    const auto count = static_cast<std::uint32_t>(GetParam().items.size());
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    std::vector<Byte> out = bytes("stale");
    EXPECT_TRUE(throwsBitException([&] { extractor.extract(archive, out, count); },
                                   "Index " + std::to_string(count) + " is out of range", E_INVALIDARG));
    EXPECT_EQ(out, bytes("stale"));
}

// Extraction through an archive that is already open answers exactly as
// extraction that opens the bytes afresh: same data, same refusals.
TEST_P(RealEngineFormats, ExtractsThroughTheOpenArchiveAsFromTheBytes) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    const std::vector<arc::BitArchiveItem> items = info.itemList();
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    // Twice over: the open archive serves any number of extractions.
    for (int round = 0; round < 2; ++round) {
        // The lambda passes info instead of the raw bytes, which selects the overload working on
        // the open archive. The second round would fail if the first had left that archive in a
        // state unfit for further extraction.
        expectEveryItemExtracts(items, GetParam().items,
                                [&](std::vector<Byte>& out, std::uint32_t index) { extractor.extract(info, out, index); });
    }
    const auto count = static_cast<std::uint32_t>(items.size());
    std::vector<Byte> out = bytes("stale");
    EXPECT_TRUE(throwsBitException([&] { extractor.extract(info, out, count); },
                                   "Index " + std::to_string(count) + " is out of range", E_INVALIDARG));
    EXPECT_EQ(out, bytes("stale"));
}

TEST_P(RealEngineFormats, ListingSelectedPropertiesKeepsOnlyThose) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    const std::vector<arc::BitArchiveItem> full = info.itemList();
    // Path, folder flag and size are requested because path(), isDir() and size() are compared
    // below. The index is not a property in this list and still has to match the full listing.
    const std::vector<arc::BitArchiveItem> lean = info.itemList({kpidPath, kpidIsDir, kpidSize});
    ASSERT_EQ(lean.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(lean[i].index(), full[i].index());
        EXPECT_EQ(lean[i].path(), full[i].path());
        EXPECT_EQ(lean[i].isDir(), full[i].isDir());
        EXPECT_EQ(lean[i].size(), full[i].size());
        // The modification time was not requested, so it must read as empty instead of being
        // fetched on demand.
        EXPECT_TRUE(lean[i].getProperty(kpidMTime).isEmpty());
    }
}

// The final lambda turns the case name into the test suffix, as in
// Archives/RealEngineFormats.ListsEveryItem/Zip. The SevenZip case lists two files and no folder,
// so the folder refusal is exercised by Zip and Tar.
INSTANTIATE_TEST_SUITE_P(
    Archives, RealEngineFormats,
    ::testing::Values(FormatCase{"Zip",
                                 "sample.zip",
                                 {{u"docs", true, {}},
                                  {u"docs/hello.txt", false, kHello},
                                  {u"numbers.bin", false, numbers()},
                                  {u"empty.txt", false, {}}}},
                      FormatCase{"Tar",
                                 "sample.tar",
                                 {{u"docs", true, {}},
                                  {u"docs/hello.txt", false, kHello},
                                  {u"numbers.bin", false, numbers()},
                                  {u"empty.txt", false, {}}}},
                      FormatCase{"SevenZip",
                                 "sample.7z",
                                 {{u"docs/hello.txt", false, kHello}, {u"numbers.bin", false, numbers()}}}),
    [](const auto& info) { return std::string(info.param.name); });

// For formats that wrap one stream of data instead of a list of entries. The content is what must
// come out after decompression.
struct SingleStreamCase {
    const char* name;
    const char* file;
    std::vector<Byte> content;
};

class RealEngineSingleStreams : public RealEngineTest, public ::testing::WithParamInterface<SingleStreamCase> {};

TEST_P(RealEngineSingleStreams, ItemWithoutStoredPathIsExtractedAsContent) {
    const std::vector<Byte> archive = fixture(GetParam().file);
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    const std::vector<arc::BitArchiveItem> items = info.itemList();
    ASSERT_EQ(items.size(), 1u);
    // The path must stay empty instead of being made up, and the item must still count as a file,
    // because a folder would be refused by extract.
    EXPECT_TRUE(items[0].getProperty(kpidPath).isEmpty());
    EXPECT_FALSE(items[0].isDir());

    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    std::vector<Byte> out = bytes("stale");
    extractor.extract(archive, out, 0);
    EXPECT_EQ(out, GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Streams, RealEngineSingleStreams,
                         ::testing::Values(SingleStreamCase{"Gzip", "hello.txt.gz", kHello},
                                           SingleStreamCase{"BZip2", "numbers.bin.bz2", numbers()},
                                           SingleStreamCase{"Xz", "numbers.bin.xz", numbers()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealEngineTest, EncryptedItemNeedsAPassword) {
    const std::vector<Byte> archive = fixture("encrypted.zip");
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    // Opening and listing succeed without a password, because ZIP encryption covers the data of an
    // entry and not its name. The password is first missed during extraction.
    ASSERT_EQ(info.itemList().size(), 1u);
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    std::vector<Byte> out = bytes("stale");
    // Caught by hand because the exact code is left open: any failing HRESULT is negative as a
    // signed number, and that is all the test asks. FAIL() returns from the test, so the buffer
    // check at the end is reached through the catch block.
    try {
        extractor.extract(archive, out, 0);
        FAIL() << "an encrypted item was extracted without a password";
    } catch (const arc::BitException& error) {
        EXPECT_STREQ(error.what(), "Password is not defined");
        EXPECT_LT(error.code(), 0);
    }
    EXPECT_EQ(out, bytes("stale"));
}

TEST_F(RealEngineTest, EncryptedItemOpensWithTheProvidersPassword) {
    const std::vector<Byte> archive = fixture("encrypted.zip");
    BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    // The provider has to be set before extract, which asks for the password while it runs. Its
    // answer must be the password the fixture script used.
    extractor.setPasswordProvider([] { return std::u16string(u"pw"); });
    std::vector<Byte> out;
    extractor.extract(archive, out, 0);
    EXPECT_EQ(out, kHello);
}

TEST_F(RealEngineTest, NamedFormatOpensOnlyItsOwnKind) {
    const std::vector<Byte> zip = fixture("sample.zip");
    // Constructing the object opens the archive, so the temporary alone is the whole test.
    EXPECT_NO_THROW(BitArchiveInfo(library(), zip, arc::BitFormats::Zip, u""));
    // Naming a format turns detection off: a valid ZIP opened as Tar must fail rather than fall
    // back to the format that would fit.
    EXPECT_TRUE(throwsBitException([&] { BitArchiveInfo(library(), zip, arc::BitFormats::Tar, u""); },
                                   "Cannot open archive '.'", 110));
}

TEST_F(RealEngineTest, UnknownBytesAreNotDetected) {
    const std::vector<Byte> text = bytes("just some text, not an archive");
    // Fails in detection, before a format is chosen, hence a different text and code from the
    // mismatch between a named format and the bytes.
    EXPECT_TRUE(throwsBitException([&] { BitArchiveInfo(library(), text, arc::BitFormats::Automatic, u""); },
                                   "Cannot detect the format of the file", E_FAIL));
}

TEST_F(RealEngineTest, DamagedItemDataIsAnItemFailure) {
    std::vector<Byte> archive = fixture("sample.zip");
    const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
    // The index is looked up while the bytes are still intact; the same vector is damaged below.
    const std::uint32_t index = indexOf(info.itemList(), u"numbers.bin");
    // Flip bytes in the middle of the deflated data of numbers.bin: the
    // local header of that entry is followed by its compressed bytes.
    const std::string name = "numbers.bin";
    // The name occurs twice in a ZIP, in the local header and again in the central directory at
    // the end. A search from the front finds the local header, which is the one next to the data.
    const auto header = std::search(archive.begin(), archive.end(), name.begin(), name.end());
    ASSERT_NE(header, archive.end());
    // Skips the 11 characters of the name and 8 bytes more. With the name at offset p, the loop
    // changes p + 19 to p + 26 and leaves the header fields before the name alone.
    const auto data = header + static_cast<std::ptrdiff_t>(name.size()) + 8;
    for (int i = 0; i < 8; ++i) {
        // XOR with a non-zero value changes every byte it touches, whatever was there, so the
        // damage cannot turn out to be a no-op.
        data[i] = static_cast<Byte>(data[i] ^ 0x5A);
    }
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    std::vector<Byte> out = bytes("stale");
    try {
        extractor.extract(archive, out, index);
        FAIL() << "damaged data was extracted as if whole";
    } catch (const arc::BitException& error) {
        // Which text appears depends on where decoding notices the damage, so each of these is
        // accepted. Any other message fails the test and is printed.
        const std::set<std::string> itemFailures = {"CRC Failed", "Data Error", "Unsupported Method",
                                                    "Unknown Error", "Cannot open archive '.'"};
        EXPECT_EQ(itemFailures.count(error.what()), 1u) << error.what();
    }
    EXPECT_EQ(out, bytes("stale"));
}

// Both limits bound the time and memory of the corpus run. The size limit is inclusive: an item of
// exactly 67108864 bytes is still extracted.
constexpr std::size_t kMaxItemsPerArchive = 20;
constexpr std::uint64_t kMaxExtractedSize = 64u * 1024u * 1024u;

// Every archive of the corpus either fails with a BitException or lists and
// extracts consistently; nothing crashes, leaks or reports a wrong size.
TEST_F(RealEngineTest, CorpusOpensAndExtractsOrFailsCleanly) {
    const std::filesystem::path corpus(TOBRIN_CORPUS_DIR);
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    ASSERT_TRUE(manifest) << "no corpus at " << corpus;
    std::string line;
    std::getline(manifest, line);  // column names
    int opened = 0;
    const BitMemExtractor extractor(library(), arc::BitFormats::Automatic);
    while (std::getline(manifest, line)) {
        // Takes the first column as the path. On a line without a tab, find returns npos and
        // substr keeps the whole line.
        const std::string relative = line.substr(0, line.find('\t'));
        SCOPED_TRACE(relative);
        const std::vector<Byte> archive = readFile(corpus / relative);
        // Declared outside the try block because the items are used after info has been destroyed.
        std::vector<arc::BitArchiveItem> items;
        try {
            const BitArchiveInfo info(library(), archive, arc::BitFormats::Automatic, u"");
            items = info.itemList();
            // Counted after itemList has returned, so an archive that opens but cannot be listed
            // does not count. Just BitException is tolerated here; an exception of another type
            // escapes and fails the test.
            ++opened;
        } catch (const arc::BitException&) {
            continue;
        }
        const std::size_t limit = std::min<std::size_t>(items.size(), kMaxItemsPerArchive);
        for (std::size_t i = 0; i < limit; ++i) {
            std::vector<Byte> out;
            try {
                // Some items carry no size. For those neither the size limit nor the comparison
                // after extraction can apply, so they are extracted and just have to succeed or
                // throw BitException.
                const bool sized = !items[i].getProperty(kpidSize).isEmpty();
                // Some corpus entries claim gigabytes (sparse files); memory
                // extraction of those would only measure the machine.
                if (items[i].isDir() || (sized && items[i].size() > kMaxExtractedSize)) {
                    continue;
                }
                extractor.extract(archive, out, items[i].index());
                if (sized) {
                    EXPECT_EQ(out.size(), items[i].size()) << narrow(items[i].path());
                }
            } catch (const arc::BitException&) {
                // A damaged or unsupported item is an acceptable answer.
            }
        }
    }
    // Since a refusal to open is accepted above, an engine that refused everything would pass
    // without this floor. At least 51 archives have to open and list.
    EXPECT_GT(opened, 50);
}

}  // namespace

// Some corpus archives make libarchive ask for an impossible allocation,
// which it handles when malloc returns null; let the sanitizer's allocator
// answer the same way instead of aborting the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
