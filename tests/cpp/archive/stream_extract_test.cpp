// Extraction to the caller's output stream answers exactly as extraction to
// a byte vector does: the same bytes, the same failure texts and codes.
#include <gtest/gtest.h>

#include <functional>

#include "archive/bit_exception.h"
#include "archive/bit_input_archive.h"
#include "archive/bit_mem_extractor.h"
#include "engine/com_ptr.h"
#include "scripted_fixture.h"
#include "streams/cbuf_out_stream.h"

namespace {

using arc::BitMemExtractor;
using archive_tests::bytes;
using archive_tests::ScriptedEngineTest;

// What one route gave: the bytes, or the exception's text and code.
struct Outcome {
    std::vector<Byte> data;
    // Empty when the extraction succeeded. Text and code are compared together, so a right message
    // with a wrong code still counts as a difference.
    std::optional<std::pair<std::string, HRESULT>> failure;
};

// Only BitException becomes an outcome; another exception leaves this function and fails the test.
Outcome outcomeOf(const std::function<void(std::vector<Byte>&)>& extract) {
    Outcome outcome;
    try {
        extract(outcome.data);
    } catch (const arc::BitException& error) {
        outcome.failure = {error.what(), error.code()};
        outcome.data.clear();  // a failed stream may hold part of the item
    }
    return outcome;
}

// `setUp` edits the default script, and `index` is the item to extract.
struct Scenario {
    const char* name;
    std::function<void(scripted::Script&)> setUp;
    std::uint32_t index;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class StreamRoute : public ScriptedEngineTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override {
        // The base must run first, since its reset would wipe the items set below.
        ScriptedEngineTest::SetUp();
        // Index 0 is a file, 1 a folder and 2 an empty file, which makes 3 the first index out of
        // range. The scenario's edits come last because they change these items.
        script().items = {scripted::fileItem(u"docs/readme.txt", bytes("hello, archive")),
                          scripted::folderItem(u"docs"), scripted::fileItem(u"empty.txt", {})};
        GetParam().setUp(script());
    }

    const BitMemExtractor m_extractor{m_library, arc::BitFormats::SevenZip};
    const std::vector<Byte> m_data = bytes("scripted archive bytes");
};

TEST_P(StreamRoute, AnswersAsTheVectorRouteDoes) {
    const std::uint32_t index = GetParam().index;
    // The vector route supplies the expectation, so no scenario spells out its result. Each route
    // opens its own archive under the same script.
    const Outcome expected = outcomeOf([&](std::vector<Byte>& out) {
        const arc::BitInputArchive archive(m_extractor, m_data);
        m_extractor.extract(archive, out, index);
    });
    const Outcome streamed = outcomeOf([&](std::vector<Byte>& out) {
        const arc::BitInputArchive archive(m_extractor, m_data);
        const ComPtr<arc::CBufOutStream> stream(new arc::CBufOutStream(out));
        m_extractor.extract(archive, *stream.get(), index);
    });
    EXPECT_EQ(streamed.data, expected.data);
    EXPECT_EQ(streamed.failure, expected.failure);
}

std::vector<Byte> large() {
    // 3 MiB and 17 bytes make 48 full chunks of 65536 and a last one of 17, so a short final write
    // is covered.
    std::vector<Byte> data(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The period 251 does not divide the chunk size: the second chunk starts with 25, not 0,
        // so misplaced chunks change the result.
        data[i] = static_cast<Byte>(i % 251);
    }
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, StreamRoute,
    ::testing::Values(
        Scenario{"File", [](scripted::Script&) {}, 0},
        Scenario{"EmptyFile", [](scripted::Script&) {}, 2},
        Scenario{"Folder", [](scripted::Script&) {}, 1},
        Scenario{"OutOfRange", [](scripted::Script&) {}, 3},
        Scenario{"WithoutPath", [](scripted::Script& s) { s.items[0].properties.erase(kpidPath); }, 0},
        Scenario{"LargeInChunks",
                 [](scripted::Script& s) {
                     s.items[0].data = large();
                     s.writeChunk = 65536;
                 },
                 0},
        Scenario{"DataError", [](scripted::Script& s) { s.items[0].operationResult = engine::kDataError; }, 0},
        Scenario{"CrcErrorIgnoredByEngine",
                 [](scripted::Script& s) {
                     s.items[0].operationResult = engine::kCRCError;
                     // Extract now returns S_OK despite the CRC error, so the engine's return
                     // value cannot reveal the failure to either route.
                     s.ignoreCallbackFailures = true;
                 },
                 0},
        Scenario{"PasswordRefused", [](scripted::Script& s) { s.askPasswordOnExtract = true; }, 0},
        Scenario{"PathOfAnotherKind",
                 [](scripted::Script& s) { s.items[0].properties[kpidPath] = scripted::number(VT_UI4, 1); }, 0},
        Scenario{"PropertyFailure",
                 [](scripted::Script& s) { s.itemPropertyResults[{0, kpidPath}] = S_FALSE; }, 0},
        Scenario{"NeverAsksForAStream", [](scripted::Script& s) { s.askForStreams = false; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
