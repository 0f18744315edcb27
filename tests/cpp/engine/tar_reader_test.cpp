// The tar reader of our own: its listing and data against libarchive's
// reader of the same bytes (tars made by tarfile, bsdtar and by hand, and
// the corpus), and what reaching members directly must get right.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/extraction.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/in_archive.h"
#include "enginelib/formats/tar/tar_listing.h"
#include "enginelib/formats/tar/tar_reader.h"
#include "enginelib/formats/tar/tar_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;
using enginelib::Item;

// Checks the native tar reader mainly by comparison: the same bytes are opened by it and by
// libarchive's reader, and status, items, results and data must agree. A script writes the
// fixtures once for the suite, and the tests read them back by name. listedFromHeaders tells
// whether the header walk itself accepts an archive, which equal output alone would not show. The
// remaining tests pin down what the comparison leaves open: which header or link target wins,
// extraction out of order, a stream moved by the output, and failing input.
const std::string kScript = TAR_FIXTURE_SCRIPT;

OpenedFormatReader openNative(const Bytes& data) { return OpenedFormatReader(enginelib::makeTarReader(), data); }
OpenedFormatReader openLibarchive(const Bytes& data) {
    return OpenedFormatReader(enginelib::makeLibarchiveReader(enginelib::profiles::tar), data);
}

// Calls listTar directly, past the reader and its way out to libarchive, so false means that the
// header walk declined the archive and not that the archive is unreadable. The stream is declared
// before the bounded reader that refers to it and so outlives it.
bool listedFromHeaders(const Bytes& data) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    enginelib::BoundedReader reader(*stream.get(), data.size());
    enginelib::tar::TarListing listing;
    return enginelib::tar::listTar(reader, listing) == S_OK;
}

// Joins the two halves of a FILETIME, which has no comparison of its own, into one comparable
// number. A missing time stays nullopt, so it never equals a time of zero. The high half is
// widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::optional<UInt64> ticks(const std::optional<FILETIME>& time) {
    if (!time) {
        return std::nullopt;
    }
    return (static_cast<UInt64>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
}

// Uses EXPECT throughout, so one run reports each field that differs and not just the first.
void expectSameItem(const Item& native, const Item& reference) {
    EXPECT_EQ(native.path, reference.path);
    EXPECT_EQ(native.isDir, reference.isDir);
    EXPECT_EQ(native.isRegularFile, reference.isRegularFile);
    EXPECT_EQ(native.size, reference.size);
    EXPECT_EQ(ticks(native.cTime), ticks(reference.cTime));
    EXPECT_EQ(ticks(native.aTime), ticks(reference.aTime));
    EXPECT_EQ(ticks(native.mTime), ticks(reference.mTime));
    EXPECT_EQ(native.attrib, reference.attrib);
    EXPECT_EQ(native.encrypted, reference.encrypted);
    EXPECT_EQ(native.dataFrom, reference.dataFrom);
    EXPECT_EQ(native.linkUnresolved, reference.linkUnresolved);
    EXPECT_EQ(native.linkTarget, reference.linkTarget);
    EXPECT_EQ(native.failure, reference.failure);
}

// The tar reader lists and extracts `data` exactly as libarchive's does,
// in the archive's order and, natively, in reverse.
void expectSameAsLibarchive(const Bytes& data) {
    OpenedFormatReader native = openNative(data);
    OpenedFormatReader reference = openLibarchive(data);
    // A failed ASSERT here leaves this helper but not the calling test, whose loop goes on to its
    // next file.
    ASSERT_EQ(native.status, reference.status);
    // Both readers refused with the same status, which counts as agreement; there is nothing
    // further to compare.
    if (native.status != S_OK) {
        return;
    }
    const std::vector<Item>& items = native.reader->items();
    ASSERT_EQ(items.size(), reference.reader->items().size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        expectSameItem(items[i], reference.reader->items()[i]);
    }
    const Extracted expected = extract(reference, allIndices(reference));
    const Extracted forward = extract(native, allIndices(native));
    EXPECT_EQ(forward.results, expected.results);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole members into the log.
    EXPECT_TRUE(forward.data == expected.data);
    // Results and data are looked up by item index, so the reversed run can be held against the
    // same expected values. It shows that a member's data does not depend on the members before it
    // having been extracted.
    std::vector<UInt32> reversed = allIndices(native);
    std::reverse(reversed.begin(), reversed.end());
    const Extracted backward = extract(native, reversed);
    EXPECT_EQ(backward.results, expected.results);
    EXPECT_TRUE(backward.data == expected.data);
}

// The fixtures are shared by the suite's tests, which only read them. They exist from
// SetUpTestSuite to TearDownTestSuite, so fixture, large and equivalenceSet must not be called
// outside that span, for instance from a static initialiser.
class TarReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixtures = std::make_unique<TempDir>();
        // Without a mode word the script writes the equivalence set; the second call asks for the
        // large archives, kept in a folder of their own so that the comparison loop does not pick
        // them up.
        run("python3 " + enginetest::quoted(fs::path(kScript)) + " " + enginetest::quoted(s_fixtures->path() / "equivalence"));
        run("python3 " + enginetest::quoted(fs::path(kScript)) + " large " + enginetest::quoted(s_fixtures->path() / "large"));
    }
    static void TearDownTestSuite() { s_fixtures.reset(); }

    static Bytes fixture(const std::string& name) { return readFile(s_fixtures->path() / "equivalence" / name); }
    static Bytes large(const std::string& name) { return readFile(s_fixtures->path() / "large" / name); }
    static std::vector<fs::path> equivalenceSet() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(s_fixtures->path() / "equivalence")) {
            files.push_back(entry.path());
        }
        // A directory iterator gives no fixed order; sorting makes the runs and their traces
        // repeatable.
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::unique_ptr<TempDir> s_fixtures;
};
std::unique_ptr<TempDir> TarReaderTest::s_fixtures;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(TarReaderTest, ListsAndExtractsAsLibarchiveDoes) {
    const std::vector<fs::path> files = equivalenceSet();
    // Guards against a script that wrote little or nothing, with which the loop below would pass
    // without testing much.
    ASSERT_GT(files.size(), 30u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes data = readFile(file);
        // The set covers both ways: the header walk takes what it must and
        // leaves the rest to libarchive.
        const bool native = file.filename().string().rfind("native-", 0) == 0;
        // The file name carries the expectation: a "native-" prefix means that the header walk
        // must take the archive, any other name that it must decline it.
        EXPECT_EQ(listedFromHeaders(data), native);
        expectSameAsLibarchive(data);
    }
}

TEST_F(TarReaderTest, ListsCorpusArchivesAsLibarchiveDoes) {
    int compared = 0;
    int native = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TOBRIN_CORPUS_DIR)) {
        // Caps the file at 16 MiB, since it is read whole into memory several times over.
        if (!entry.is_regular_file() || entry.file_size() > (16u << 20)) {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        const Bytes data = readFile(entry.path());
        if (openLibarchive(data).status != S_OK && openNative(data).status != S_OK) {
            continue;
        }
        // Sparse members can state gigabytes of holes: their data is not
        // kept in memory here.
        const OpenedFormatReader reference = openLibarchive(data);
        const std::vector<Item>& items = reference.reader->items();
        // The cap on the file does not bound what it unpacks to, so an archive with a member above
        // 64 MiB is left out. A member of unknown size counts as 0 here and does not exclude its
        // archive.
        const bool huge = std::any_of(items.begin(), items.end(),
                                      [](const Item& item) { return item.size.value_or(0) > (64u << 20); });
        if (huge) {
            continue;
        }
        ++compared;
        native += listedFromHeaders(data) ? 1 : 0;
        expectSameAsLibarchive(data);
    }
    // Files are skipped for several reasons above, so these floors make sure that enough archives
    // were really compared, and enough of them through the header walk.
    EXPECT_GT(compared, 20);
    EXPECT_GT(native, 10);
}

TEST_F(TarReaderTest, PaxPathOverridesTheHeaderName) {
    OpenedFormatReader opened = openNative(fixture("native-pax-details.tar"));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_FALSE(opened.reader->items().empty());
    EXPECT_EQ(opened.reader->items()[0].path, u"overridden/by pax/\u00e9t\u00e9.txt");
    EXPECT_EQ(text(extract(opened, {0}).data[0]), "pax!\n");

    // Headers act from the last to the first: the name of the header read
    // first wins.
    OpenedFormatReader longNameFirst = openNative(fixture("native-longname-then-pax.tar"));
    // One item, not two: both name headers belong to the same member.
    ASSERT_EQ(longNameFirst.reader->items().size(), 1u);
    EXPECT_EQ(longNameFirst.reader->items()[0].path, u"from-L");
    OpenedFormatReader paxFirst = openNative(fixture("native-pax-then-longname.tar"));
    ASSERT_EQ(paxFirst.reader->items().size(), 1u);
    EXPECT_EQ(paxFirst.reader->items()[0].path, u"from-pax");
}

// FILETIME ticks (100 ns since 1601) of a Unix time.
UInt64 fileTimeTicks(Int64 seconds, UInt64 nanoseconds) {
    // 11644473600 is the number of seconds from 1601 to 1970. For 1300000000 s and 750000000 ns
    // this gives 12944473600 * 10000000 + 7500000 = 129444736007500000. Nanoseconds below a full
    // tick are cut off.
    return static_cast<UInt64>(seconds + 11644473600) * 10000000 + nanoseconds / 100;
}

// A pax creation time is a member's change time when it has no ctime; a
// ctime wins, whichever record comes first. Both readers list it so, and
// the archive object answers it as the item's kpidCTime.
TEST_F(TarReaderTest, PaxCreationTimeIsTheChangeTimeOfAMemberWithoutCtime) {
    const Bytes data = fixture("native-pax-creationtime.tar");
    ASSERT_TRUE(listedFromHeaders(data));
    // The first member shows the creation time; the other two share one expected value, the ctime,
    // for the two orders of the records.
    const std::vector<UInt64> expected{fileTimeTicks(1300000000, 750000000), fileTimeTicks(1400000000, 500000000),
                                       fileTimeTicks(1400000000, 500000000)};
    for (const auto open : {&openNative, &openLibarchive}) {
        SCOPED_TRACE(open == &openNative ? "native" : "libarchive");
        const OpenedFormatReader opened = open(data);
        ASSERT_EQ(opened.status, S_OK);
        ASSERT_EQ(opened.items().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(ticks(opened.items()[i].cTime), expected[i]) << "item " << i;
        }
    }

    // The same times once more through the COM interface, where they pass from the item into a
    // PROPVARIANT.
    ComPtr<enginelib::InArchive> archive(new enginelib::InArchive([] { return enginelib::makeTarReader(); }));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    ASSERT_EQ(archive->Open(stream.get(), nullptr, nullptr), S_OK);
    for (UInt32 i = 0; i < expected.size(); ++i) {
        const PROPVARIANT value = property(*archive.get(), i, kpidCTime);
        // The type has to be checked before filetime is read, because the value is a union.
        ASSERT_EQ(value.vt, VT_FILETIME) << "item " << i;
        EXPECT_EQ(ticks(value.filetime), expected[i]) << "item " << i;
    }
}

TEST_F(TarReaderTest, HardLinksReadTheLastCopyOfTheirTarget) {
    for (const char* name : {"native-links-ustar.tar", "native-links-gnu.tar", "native-links-pax.tar"}) {
        SCOPED_TRACE(name);
        OpenedFormatReader opened = openNative(fixture(name));
        ASSERT_EQ(opened.status, S_OK);
        // twice.txt, twice.txt, link1, link2, missing, self, to-missing, ...
        const Extracted out = extract(opened, {3, 2, 5, 4, 6});
        // Neither copy of twice.txt was asked for, and link2 was asked for before link1, so the
        // decoder has to find the data through the link itself. Item 1 is the later copy and wins
        // over item 0.
        EXPECT_EQ(text(out.data.at(2)), "second copy\n");
        EXPECT_EQ(text(out.data.at(3)), "second copy\n");
        // Three ways for a link to lead nowhere: a target that is not there, the link itself, and
        // another link that has no data. The self link must also end, not loop.
        EXPECT_EQ(out.results.at(4), engine::kUnavailable);
        EXPECT_EQ(out.results.at(5), engine::kUnavailable);
        EXPECT_EQ(out.results.at(6), engine::kUnavailable);
    }
}

TEST_F(TarReaderTest, ExtractsManyItemsInReverseOrder) {
    const Bytes data = large("many-3000.tar");
    ASSERT_TRUE(listedFromHeaders(data));
    OpenedFormatReader opened = openNative(data);
    ASSERT_EQ(opened.status, S_OK);
    std::vector<UInt32> reversed = allIndices(opened);
    ASSERT_EQ(reversed.size(), 3000u);
    std::reverse(reversed.begin(), reversed.end());
    const Extracted out = extract(opened, reversed);
    // Item i must hold its own number, so data handed to the wrong index shows up at once; item 7
    // reads "content of f00007".
    for (UInt32 i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05u", i);
        ASSERT_EQ(text(out.data.at(i)), "content of " + std::string(name) + "\n");
        ASSERT_EQ(out.results.at(i), engine::kOK);
    }
}

TEST_F(TarReaderTest, ExtractsThousandsOfHardLinks) {
    const Bytes data = large("linked-2000.tar");
    ASSERT_TRUE(listedFromHeaders(data));
    OpenedFormatReader opened = openNative(data);
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.reader->items().size(), 4000u);
    const Extracted out = extract(opened, allIndices(opened));
    for (UInt32 i = 0; i < 2000; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "content of f%04u\n", i);
        // Files and links alternate: file i is item 2 * i and its link the item after it. For i =
        // 3, item 7 takes its data from item 6.
        ASSERT_EQ(opened.reader->items()[2 * i + 1].dataFrom, 2 * i);
        ASSERT_EQ(text(out.data.at(2 * i)), expected);
        ASSERT_EQ(text(out.data.at(2 * i + 1)), expected);
    }
}

// Collects what it is given and, like an output that starts a nested
// extraction, moves the archive's stream elsewhere on every write.
class StreamMovingOutput final : public RefCounted, public ISequentialOutStream {
public:
    explicit StreamMovingOutput(IInStream& input) : m_input(input) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
        const auto* bytes = static_cast<const Byte*>(data);
        written.insert(written.end(), bytes, bytes + size);
        *processed = size;
        // Going back to the start makes a decoder that simply reads on get the archive's first
        // bytes again. A failed seek is returned as the write's own status.
        return m_input.Seek(0, STREAM_SEEK_SET, nullptr);
    }
    Bytes written;

private:
    // Not owned: the stream has to outlive this output.
    IInStream& m_input;
};

TEST_F(TarReaderTest, MemberDataDoesNotRelyOnTheStreamPosition) {
    OpenedFormatReader opened = openNative(large("big-member.tar"));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.reader->items().size(), 2u);
    std::unique_ptr<enginelib::ItemDecoder> decoder = opened.reader->newDecoder(*opened.stream.get());
    // The output gets the very stream the decoder reads from; with a separate one, the seeks would
    // disturb nothing.
    ComPtr<StreamMovingOutput> out(new StreamMovingOutput(*opened.stream.get()));
    enginelib::PasswordRequest password(nullptr);
    EXPECT_EQ(decoder->decode(1, out.get(), password).result(), engine::kOK);
    ASSERT_EQ(out->written.size(), 1000000u);
    // Byte k is (77 + k) % 251, so the first is 77 and byte 174 is 0. The period does not divide a
    // power of two: data taken 512 bytes off differs by 10 modulo 251 and cannot pass.
    for (std::size_t k = 0; k < out->written.size(); ++k) {
        ASSERT_EQ(out->written[k], (77 + k) % 251) << k;
    }
}

TEST_F(TarReaderTest, InputFailureEndsTheExtraction) {
    const Bytes data = fixture("native-many.tar");
    OpenedFormatReader opened = openNative(data);
    ASSERT_EQ(opened.status, S_OK);
    // Set after the open, so that the listing succeeds and the failure strikes while member data
    // is read.
    opened.stream->failReadsWith(E_FAIL, 0);
    enginelib::ExtractionSession session(*opened.reader, *opened.stream.get());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    // A failing input ends the whole run with its own status, unlike a damaged member, which gets
    // a result of its own.
    EXPECT_EQ(session.run({5, 6}, *callback.get(), false), E_FAIL);
}

}  // namespace
}  // namespace enginetest
