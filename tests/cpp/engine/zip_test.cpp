// Zip archives at the edges of what the seekable reader takes: no entries
// at all, a lone local header, an empty member written with LZMA.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

Bytes endRecord(std::uint16_t entries, const std::string& comment) {
    const auto count = static_cast<std::uint8_t>(entries);
    const auto commentSize = static_cast<std::uint8_t>(comment.size());
    // Signature, disk numbers, entry counts, directory size and offset,
    // comment length, then the comment.
    const Bytes fields = {'P', 'K', 5, 6, 0, 0, 0, 0, count, 0, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, commentSize, 0};
    Bytes record(fields.size() + comment.size());
    std::copy(fields.begin(), fields.end(), record.begin());
    std::copy(comment.begin(), comment.end(), record.begin() + static_cast<std::ptrdiff_t>(fields.size()));
    return record;
}

Bytes withTail(Bytes data, std::size_t count) {
    data.insert(data.end(), count, 0);
    return data;
}

Bytes withoutLast(Bytes data) {
    data.pop_back();
    return data;
}

struct OpenCase {
    const char* name;
    Bytes data;
    bool opens;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class ZipEdges : public testing::TestWithParam<OpenCase> {};

TEST_P(ZipEdges, OnlyAnEmptyArchiveOpensWithoutEntries) {
    Opened opened = openArchive(kZip, GetParam().data);
    if (!GetParam().opens) {
        EXPECT_NE(opened.status, S_OK);
        return;
    }
    ASSERT_EQ(opened.status, S_OK);
    UInt32 count = 99;
    ASSERT_EQ(opened.archive->GetNumberOfItems(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_TRUE(callback->events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ZipEdges,
    testing::Values(OpenCase{"Empty", endRecord(0, ""), true},
                    OpenCase{"EmptyWithComment", endRecord(0, "a comment"), true},
                    OpenCase{"LoneLocalHeader", withTail({'P', 'K', 3, 4}, 40), false},
                    OpenCase{"EndRecordCountingEntries", endRecord(1, ""), false},
                    OpenCase{"EndRecordWithBytesAfterIt", withTail(endRecord(0, ""), 5), false},
                    OpenCase{"CommentLongerThanTheStream", withoutLast(endRecord(0, "abc")), false},
                    OpenCase{"ShortEndRecord", withoutLast(endRecord(0, "")), false}),
    [](const auto& info) { return std::string(info.param.name); });

class LzmaZip : public testing::Test {
protected:
    void SetUp() override {
        run("python3 " + kScript + " zip-lzma " + quoted(m_dir.path() / "archive.zip"));
        m_archive = readFile(m_dir.path() / "archive.zip");
    }

    TempDir m_dir;
    Bytes m_archive;
};

// Python's zipfile writes an empty member as a short LZMA stream that
// liblzma rejects; Python reads it as empty, and so does the engine.
TEST_F(LzmaZip, EmptyMemberIsEmpty) {
    Opened opened = openArchive(kZip, m_archive);
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].path, "empty.txt");
    EXPECT_EQ(items[1].size, 0u);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    const std::map<UInt32, Int32> allWhole = {{0, engine::kOK}, {1, engine::kOK}, {2, engine::kOK}};
    EXPECT_EQ(callback->results(), allWhole);
    EXPECT_TRUE(callback->data()[1].empty());
    EXPECT_EQ(callback->data()[0].size(), 350u);
    EXPECT_EQ(callback->data()[2].size(), 5000u);
}

// A member with data whose LZMA stream is cut short still fails.
TEST_F(LzmaZip, DamagedMemberWithDataStillFails) {
    const std::string name = "after.bin";
    auto header = std::search(m_archive.begin(), m_archive.end(), name.begin(), name.end());
    ASSERT_NE(header, m_archive.end());
    // Inside the LZMA properties and the first bytes of the range coder.
    for (auto byte = header + static_cast<std::ptrdiff_t>(name.size()) + 4; byte != header + 40; ++byte) {
        *byte = 0xFF;
    }
    Opened opened = openArchive(kZip, m_archive);
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_NE(callback->results().at(2), engine::kOK);
}

}  // namespace
}  // namespace enginetest
