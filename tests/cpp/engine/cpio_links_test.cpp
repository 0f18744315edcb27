// Hard links in cpio: every name of a file gives its data. The SVR4
// formats store the data with the last name only, the names before it
// with none; the older formats store it with each name.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

Bytes repeated(const std::string& text, int times) {
    Bytes bytes;
    for (int i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

// The names make_fixture.py's cpio-links archive holds, in order, and the
// data of the file each one names.
const Bytes kTwo = repeated("a file with two names\n", 1);
const Bytes kThree = repeated("a file with three names\n", 40);
const std::vector<std::pair<std::string, Bytes>> kNames = {
    {"two", kTwo},
    {"two-link", kTwo},
    {"three", kThree},
    {"dir/three-link", kThree},
    {"three-link", kThree},
    {"alone", repeated("a file with one name\n", 1)},
    {"empty", {}},
    {"empty-link", {}},
};

Bytes linksArchive(const std::string& format) {
    const TempDir dir;
    run("python3 " + kScript + " cpio-links " + format + " " + quoted(dir.path() / "links.cpio"));
    return readFile(dir.path() / "links.cpio");
}

// Extracts the items at `indices`, in that order, in one call.
ComPtr<RecordingExtractCallback> extractItems(IInArchive& archive, const std::vector<UInt32>& indices) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(archive.Extract(indices.data(), static_cast<UInt32>(indices.size()), 0, callback.get()), S_OK);
    return callback;
}

class CpioHardLinks : public testing::TestWithParam<const char*> {};

TEST_P(CpioHardLinks, EveryNameListsTheSizeOfItsFile) {
    Opened opened = openArchive(kCpio, linksArchive(GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), kNames.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        EXPECT_EQ(items[index].path, kNames[index].first);
        EXPECT_EQ(items[index].size, kNames[index].second.size()) << kNames[index].first;
    }
}

// In order (the data lies ahead of the first names), backwards (behind
// every one), and each name in a call of its own.
TEST_P(CpioHardLinks, EveryNameGivesTheDataOfItsFile) {
    Opened opened = openArchive(kCpio, linksArchive(GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    std::vector<UInt32> forwards(kNames.size());
    for (UInt32 index = 0; index < forwards.size(); ++index) {
        forwards[index] = index;
    }
    std::vector<UInt32> backwards(forwards.rbegin(), forwards.rend());
    std::vector<std::vector<UInt32>> calls = {forwards, backwards};
    for (const UInt32 index : forwards) {
        calls.push_back({index});
    }
    for (const std::vector<UInt32>& indices : calls) {
        ComPtr<RecordingExtractCallback> callback = extractItems(*opened.archive.get(), indices);
        for (const UInt32 index : indices) {
            EXPECT_EQ(callback->results()[index], engine::kOK) << kNames[index].first;
            EXPECT_EQ(callback->data()[index], kNames[index].second) << kNames[index].first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CpioHardLinks, testing::Values("newc", "crc", "odc", "bin"));

// The checksum of the SVR4 format with checksums belongs to the entry that
// carries the data: each name of the file is checked against it.
TEST(CpioHardLinksWithChecksums, DamagedDataFailsEveryNameOfItsFile) {
    const Bytes good = linksArchive("crc");
    const std::string text = "a file with three names";
    const auto at = static_cast<std::size_t>(std::search(good.begin(), good.end(), text.begin(), text.end()) -
                                             good.begin());
    ASSERT_LT(at, good.size());
    const std::string magic = "070702";
    const auto header = static_cast<std::size_t>(
        std::find_end(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at), magic.begin(), magic.end()) -
        good.begin());
    Bytes dataDamaged = good;
    dataDamaged.at(at + 5) ^= 0x01;
    Bytes checksumDamaged = good;
    std::uint8_t& lastDigit = checksumDamaged.at(header + 109);
    lastDigit = lastDigit == '0' ? '1' : '0';
    for (const Bytes& data : {dataDamaged, checksumDamaged}) {
        Opened opened = openArchive(kCpio, data);
        ASSERT_EQ(opened.status, S_OK);
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
        ASSERT_EQ(callback->results().size(), kNames.size());
        for (const auto& [index, result] : callback->results()) {
            const bool ofThree = kNames[index].second == kThree;
            EXPECT_EQ(result, ofThree ? engine::kCRCError : engine::kOK) << kNames[index].first;
        }
    }
}

}  // namespace
}  // namespace enginetest
