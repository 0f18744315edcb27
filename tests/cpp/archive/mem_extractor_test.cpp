// BitMemExtractor over the scripted engine: the extracted bytes, and every
// failure path leaving the caller's buffer as it was.
#include <gtest/gtest.h>

#include "archive/bit_mem_extractor.h"
#include "scripted_fixture.h"

namespace {

using arc::BitMemExtractor;
using archive_tests::bytes;
using archive_tests::ScriptedEngineTest;
using archive_tests::throwsBitException;

// script() sets what the scripted engine will answer and log() records what it was asked, so a
// test changes the script first, extracts, then reads the log.
class MemExtractorTest : public ScriptedEngineTest {
protected:
    void SetUp() override {
        ScriptedEngineTest::SetUp();
        // Tests refer to these by position: 0 is a file of 14 bytes, 1 a folder, 2 an empty file.
        // Index 3 is thus the first invalid one, and adding an item here would break the range
        // test.
        script().items = {scripted::fileItem(u"docs/readme.txt", bytes("hello, archive")),
                          scripted::folderItem(u"docs"), scripted::fileItem(u"empty.txt", {})};
        m_out = bytes("previous content");
    }

    // Extraction that must fail: the text, the code and an untouched buffer.
    void expectFailure(std::uint32_t index, const std::string& message, HRESULT code) {
        // Runs on m_extractor, so a test that needs another format or a handler has to build its
        // own extractor and repeat the buffer check.
        EXPECT_TRUE(throwsBitException([&] { m_extractor.extract(m_data, m_out, index); }, message, code));
        EXPECT_EQ(m_out, bytes("previous content"));
    }

    // Initialised from m_library, which belongs to the base class and so is constructed earlier.
    // The format is named, so m_data needs no recognisable signature.
    const BitMemExtractor m_extractor{m_library, arc::BitFormats::SevenZip};
    const std::vector<Byte> m_data = bytes("scripted archive bytes");
    std::vector<Byte> m_out;
};

TEST_F(MemExtractorTest, ReplacesTheBufferWithTheItemsBytes) {
    m_extractor.extract(m_data, m_out, 0);
    EXPECT_EQ(m_out, bytes("hello, archive"));
    EXPECT_EQ(log().extractCalls, 1);
    // The engine must be given an explicit list holding the one index, with test mode off; in test
    // mode it would check the data without delivering it.
    EXPECT_FALSE(log().extractListNull);
    EXPECT_EQ(log().extractCount, 1u);
    EXPECT_EQ(log().extractIndices, std::vector<UInt32>{0});
    EXPECT_EQ(log().testMode, 0);
}

TEST_F(MemExtractorTest, EmptyItemGivesAnEmptyBuffer) {
    m_extractor.extract(m_data, m_out, 2);
    // m_out held text before the call, so an empty result shows that it was replaced and not just
    // left alone.
    EXPECT_TRUE(m_out.empty());
}

TEST_F(MemExtractorTest, ItemWithoutPathIsExtracted) {
    script().items[0].properties.erase(kpidPath);
    m_extractor.extract(m_data, m_out, 0);
    EXPECT_EQ(m_out, bytes("hello, archive"));
}

TEST_F(MemExtractorTest, LargeItemArrivesWhole) {
    // 3 * 1024 * 1024 + 17 = 3145745 bytes. In chunks of 65536 that makes 48 full ones and a last
    // one of 17, so a lost tail would be noticed.
    std::vector<Byte> large(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 251 does not divide 65536, so consecutive chunks start at different values: the first at
        // 0, the second at 65536 % 251 = 25. Chunks that were swapped or repeated would then
        // differ from the original.
        large[i] = static_cast<Byte>(i % 251);
    }
    script().items[0].data = large;
    script().writeChunk = 65536;
    m_extractor.extract(m_data, m_out, 0);
    EXPECT_EQ(m_out, large);
}

TEST_F(MemExtractorTest, TwoArchivesGiveIndependentResults) {
    std::vector<Byte> first;
    m_extractor.extract(m_data, first, 0);
    // Changed between the two calls, so the second extraction must open the archive again and the
    // first result must own its bytes.
    script().items[0].data = bytes("another archive");
    std::vector<Byte> second;
    m_extractor.extract(bytes("other bytes"), second, 0);
    EXPECT_EQ(first, bytes("hello, archive"));
    EXPECT_EQ(second, bytes("another archive"));
    EXPECT_EQ(log().openedBytes, bytes("other bytes"));
}

TEST_F(MemExtractorTest, ExtractionSlotsSeeTheProgress) {
    BitMemExtractor extractor(m_library, arc::BitFormats::SevenZip);
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    extractor.setTotalHandler([&](std::uint64_t value) { total = value; });
    extractor.setProgressHandler([&](std::uint64_t value) { completed = value; });
    extractor.extract(m_data, m_out, 0);
    // Both handlers report bytes, and "hello, archive" has 14. The last progress value has to
    // reach the total.
    EXPECT_EQ(total, 14u);
    EXPECT_EQ(completed, 14u);
}

TEST_F(MemExtractorTest, IndexAtTheCountIsOutOfRange) {
    expectFailure(3, "Index 3 is out of range", E_INVALIDARG);
    // The largest 32-bit value guards the comparison: a check that added 1 to the index would wrap
    // round to 0 and let it through.
    expectFailure(4294967295u, "Index 4294967295 is out of range", E_INVALIDARG);
    EXPECT_EQ(log().extractCalls, 0);
}

TEST_F(MemExtractorTest, FolderIsRefusedBeforeTheEngineExtracts) {
    expectFailure(1, "Cannot extract a folder to a buffer", E_INVALIDARG);
    EXPECT_EQ(log().extractCalls, 0);
}

TEST_F(MemExtractorTest, FolderFlagOfAnotherKindIsAnError) {
    // The value is zero, which could pass for false, but its type is VT_UI4 and not a bool. It
    // must be reported instead of converted.
    script().items[0].properties[kpidIsDir] = scripted::number(VT_UI4, 0);
    expectFailure(0, "BitPropVariant is not a bool", E_FAIL);
}

TEST_F(MemExtractorTest, OpenFailurePassesThrough) {
    // S_FALSE is not negative, so the usual FAILED test would take it for success. Opening has to
    // treat it as a failure all the same.
    script().openResult = S_FALSE;
    expectFailure(0, "Cannot open archive '.'", 110);
}

TEST_F(MemExtractorTest, UndetectableBytesFailWithAutomaticFormat) {
    const BitMemExtractor automatic(m_library, arc::BitFormats::Automatic);
    EXPECT_TRUE(throwsBitException([&] { automatic.extract(bytes("no known signature"), m_out, 0); },
                                   "Cannot detect the format of the file", E_FAIL));
    EXPECT_EQ(m_out, bytes("previous content"));
}

TEST_F(MemExtractorTest, CountFailurePassesThrough) {
    // The code given by the engine must reach the caller unchanged, with the text added.
    script().countResult = E_ABORT;
    expectFailure(0, "Could not retrieve the number of items in the archive", E_ABORT);
}

struct ItemFailureCase {
    Int32 result;
    const char* message;
};

class MemExtractorItemFailure : public MemExtractorTest, public ::testing::WithParamInterface<ItemFailureCase> {};

TEST_P(MemExtractorItemFailure, EngineFailureCarriesTheRecordedText) {
    script().items[0].operationResult = GetParam().result;
    expectFailure(0, GetParam().message, E_FAIL);
    // The callback must answer the engine with E_FAIL once, while the exception carries the
    // specific text. The text therefore has to be kept from the callback until extract reports the
    // failure.
    ASSERT_EQ(log().operationResultAnswers.size(), 1u);
    EXPECT_EQ(log().operationResultAnswers[0], E_FAIL);
}

// An engine that ignores the refusal and answers success must not make the
// damaged bytes look like the item.
TEST_P(MemExtractorItemFailure, EngineSuccessAfterAFailedItemIsStillAFailure) {
    script().items[0].operationResult = GetParam().result;
    // With the refusal ignored, the engine's return value no longer shows the failure, so extract
    // has to consult what the callback recorded.
    script().ignoreCallbackFailures = true;
    expectFailure(0, GetParam().message, E_FAIL);
}

// Five results for each of the two tests above. The last two have no text of their own and share
// "Unknown Error".
INSTANTIATE_TEST_SUITE_P(Results, MemExtractorItemFailure,
                         ::testing::Values(ItemFailureCase{engine::kUnsupportedMethod, "Unsupported Method"},
                                           ItemFailureCase{engine::kDataError, "Data Error"},
                                           ItemFailureCase{engine::kCRCError, "CRC Failed"},
                                           ItemFailureCase{engine::kUnexpectedEnd, "Unknown Error"},
                                           ItemFailureCase{engine::kWrongPassword, "Unknown Error"}),
                         [](const auto& info) { return archive_tests::resultName(info.param.result); });

TEST_F(MemExtractorTest, PasswordRequestWithoutPasswordFails) {
    script().askPasswordOnExtract = true;
    expectFailure(0, "Password is not defined", E_FAIL);
    ASSERT_EQ(log().passwordAnswers.size(), 1u);
    EXPECT_EQ(log().passwordAnswers[0], E_FAIL);
}

TEST_F(MemExtractorTest, PasswordRefusalIgnoredByTheEngineIsStillAFailure) {
    script().askPasswordOnExtract = true;
    // As with a failed item, the missing password must be remembered by the callback, because the
    // engine goes on as if it had been given one.
    script().ignoreCallbackFailures = true;
    expectFailure(0, "Password is not defined", E_FAIL);
}

TEST_F(MemExtractorTest, PasswordFromTheProviderLetsTheExtractionRun) {
    BitMemExtractor extractor(m_library, arc::BitFormats::SevenZip);
    extractor.setPasswordProvider([] { return std::u16string(u"secret"); });
    script().askPasswordOnExtract = true;
    extractor.extract(m_data, m_out, 0);
    EXPECT_EQ(m_out, bytes("hello, archive"));
    ASSERT_EQ(log().passwords.size(), 1u);
    EXPECT_EQ(log().passwords[0], u"secret");
}

TEST_F(MemExtractorTest, PathOfAnotherKindEndsWithTheEnginesStatusAndNoText) {
    // A missing path is accepted, as ItemWithoutPathIsExtracted shows, but one of the wrong type
    // is not. The callback refuses the stream request with E_FAIL, and that status is what the
    // caller gets.
    script().items[0].properties[kpidPath] = scripted::number(VT_UI4, 1);
    expectFailure(0, "", E_FAIL);
    ASSERT_EQ(log().getStreamAnswers.size(), 1u);
    EXPECT_EQ(log().getStreamAnswers[0], E_FAIL);
}

TEST_F(MemExtractorTest, PropertyFailureInsideTheStreamRequestAnswersOutOfMemory) {
    // The key pairs item index and property, so just the path of item 0 fails. The S_FALSE does
    // not reach the caller, who sees E_OUTOFMEMORY.
    script().itemPropertyResults[{0, kpidPath}] = S_FALSE;
    expectFailure(0, "", E_OUTOFMEMORY);
}

TEST_F(MemExtractorTest, EngineThatNeverAsksForAStreamDeliversNothing) {
    // The engine reports no error here, so without a check of its own extract could not tell this
    // from an empty file such as item 2.
    script().askForStreams = false;
    expectFailure(0, "No data was extracted for the item at index 0", E_FAIL);
}

}  // namespace
