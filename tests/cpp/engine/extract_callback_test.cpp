// The order and the statuses of the extract callback protocol.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// gtest builds a new fixture for each test, so each one opens its own archive. A test may
// therefore make the stream fail or stop a run halfway without disturbing the next.
class ExtractProtocol : public testing::Test {
protected:
    void SetUp() override {
        // The tree has to exist before the second command, which packs it into the zip.
        run("python3 " + kScript + " tree " + quoted(m_dir.path() / "tree"));
        run("python3 " + kScript + " zip " + quoted(m_dir.path() / "tree") + " " + quoted(m_dir.path() / "a.zip"));
        m_opened = openArchive(kZip, readFile(m_dir.path() / "a.zip"));
        ASSERT_EQ(m_opened.status, S_OK);
        m_opened.archive->GetNumberOfItems(&m_count);
        // A fatal failure here keeps the test body from running. The bodies rely on the minimum:
        // one fails item 1 by index, another needs the last index to differ from 0, and an empty
        // archive would let the event loop pass without checking anything.
        ASSERT_GE(m_count, 4u);
    }

    TempDir m_dir;
    Opened m_opened;
    UInt32 m_count = 0;
};

TEST_F(ExtractProtocol, EachItemIsStreamThenPrepareThenResult) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), S_OK);
    const std::vector<ExtractEvent>& events = callback->events();
    // Events form one flat list with three per item, so item 2 owns events 6, 7 and 8. Asserting
    // the size first keeps the indexing below in bounds.
    ASSERT_EQ(events.size(), 3 * m_count);
    for (UInt32 i = 0; i < m_count; ++i) {
        EXPECT_EQ(events[3 * i].kind, ExtractEvent::GetStream);
        EXPECT_EQ(events[3 * i].index, i);
        EXPECT_EQ(events[3 * i].value, engine::kExtract);
        EXPECT_EQ(events[3 * i + 1].kind, ExtractEvent::Prepare);
        EXPECT_EQ(events[3 * i + 2].kind, ExtractEvent::Result);
    }
}

TEST_F(ExtractProtocol, ChosenIndicesOnlyAndInAnyOrder) {
    const std::vector<ListedItem> items = listItems(*m_opened.archive.get());
    UInt32 last = m_count - 1;
    // Descending on purpose: with four items this asks for 3, then 0.
    const UInt32 chosen[] = {last, 0};
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(m_opened.archive->Extract(chosen, 2, 0, callback.get()), S_OK);
    ASSERT_EQ(callback->results().size(), 2u);
    // The first event belongs to the last item, which shows that the caller's order is kept and
    // not sorted.
    EXPECT_EQ(callback->events().front().index, last);

    ComPtr<RecordingExtractCallback> all(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*m_opened.archive.get(), *all.get()), S_OK);
    // data() is looked up by archive index, not by position in the chosen list, so a full run can
    // serve as the reference.
    EXPECT_EQ(callback->data()[last], all->data()[last]);
    EXPECT_EQ(callback->data()[0], all->data()[0]);
}

TEST_F(ExtractProtocol, IndexOutOfRangeIsRefusedBeforeAnyCallback) {
    // m_count is one past the last valid index. The valid 0 stands before it, so checking indices
    // one by one during extraction would already have produced events for item 0.
    const UInt32 chosen[] = {0, m_count};
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(m_opened.archive->Extract(chosen, 2, 0, callback.get()), E_INVALIDARG);
    EXPECT_TRUE(callback->events().empty());
}

TEST_F(ExtractProtocol, GetStreamFailureStopsTheRun) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    // Item 0 goes through first. The last event must then be the refused GetStream of item 1, with
    // no Prepare or Result after it.
    callback->failGetStream(1, E_OUTOFMEMORY);
    EXPECT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), E_OUTOFMEMORY);
    EXPECT_EQ(callback->events().back().kind, ExtractEvent::GetStream);
    EXPECT_EQ(callback->events().back().index, 1u);
}

TEST_F(ExtractProtocol, ResultFailureStopsTheRun) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    callback->failResults(E_FAIL);
    EXPECT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), E_FAIL);
    // The archive has at least four items, so a single recorded result means the first failure
    // ended the run.
    EXPECT_EQ(callback->results().size(), 1u);
}

TEST_F(ExtractProtocol, WriteFailureStopsTheRun) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    callback->failWrites(E_OUTOFMEMORY);
    EXPECT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), E_OUTOFMEMORY);
}

TEST_F(ExtractProtocol, BrokenInputStreamEndsExtractionWithItsStatus) {
    // Set only after SetUp has opened the archive, so the failure hits the reads made during
    // extraction.
    m_opened.stream->failReadsWith(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST_F(ExtractProtocol, CallbackIsReleasedAfterTheCall) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*m_opened.archive.get(), *callback.get()), S_OK);
    // The one reference left is the local ComPtr's, although the archive is still open.
    EXPECT_EQ(callback->count(), 1u);
}

TEST(SeekableReading, ZipReadsOnlyWhatItNeedsForOneItem) {
    TempDir dir;
    // A large stored member first, a small one last.
    run("python3 -c \"import zipfile, os; z = zipfile.ZipFile('" + (dir.path() / "a.zip").string() +
        "', 'w'); z.writestr('big', os.urandom(4 << 20)); z.writestr('small', b'tiny'); z.close()\"");
    const Bytes data = readFile(dir.path() / "a.zip");
    Opened opened = openArchive(kZip, data);
    ASSERT_EQ(opened.status, S_OK);
    // The big member holds 4 << 20 = 4194304 random bytes, so a quarter of the file is a little
    // over 1 MiB. Opening must stay below that, which rules out reading through the big member.
    EXPECT_LT(opened.stream->bytesRead(), data.size() / 4);
    // bytesRead() keeps counting from the open, so the extraction's own share is the difference
    // from this value.
    const UInt64 afterOpen = opened.stream->bytesRead();
    const UInt32 small[] = {1};
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(opened.archive->Extract(small, 1, 0, callback.get()), S_OK);
    EXPECT_EQ(callback->data()[1], (Bytes{'t', 'i', 'n', 'y'}));
    EXPECT_LT(opened.stream->bytesRead() - afterOpen, data.size() / 4);
}

}  // namespace
}  // namespace enginetest
