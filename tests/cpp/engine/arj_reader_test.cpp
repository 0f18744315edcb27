// The ARJ reader over archives that arj itself wrote (tests/data/arj: the
// same files with every method, garbled, split over volumes; expected.tsv
// says what they hold), and over those archives damaged on purpose.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/arj/arj_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::PasswordAnswer;
using enginetest::RecordingExtractCallback;
namespace fs = std::filesystem;

const fs::path kDataDir = TOBRIN_ARJ_DATA_DIR;
// 2021-06-15 12:30:44 UTC, the time of every file arj stored.
constexpr UInt64 kStoredTime = (1623760244ull + 11644473600ull) * 10000000ull;

struct ExpectedItem {
    std::string kind;  // file, dir or link
    UInt64 size = 0;
    // For a file its CRC-32 as eight lowercase hex digits, for a link the path it points to.
    std::string crcOrTarget;
};

// Reads tab-separated rows of path, kind, size and CRC or target, keyed by path. A table that
// cannot be opened gives an empty map, which the count check in the listing test then catches.
std::map<std::string, ExpectedItem> expectedItems() {
    std::ifstream table(kDataDir / "expected.tsv");
    std::map<std::string, ExpectedItem> rows;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string path;
        std::string size;
        ExpectedItem row;
        std::getline(fields, path, '\t');
        std::getline(fields, row.kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, row.crcOrTarget, '\t');
        // stoull throws on an empty field, so rows of folders and links need a number here too.
        row.size = std::stoull(size);
        rows[path] = row;
    }
    return rows;
}

std::string crc32Hex(const Bytes& data) {
    char text[9];
    // Eight digits and the closing null fill the nine chars. Leading zeros are kept to match the
    // table: 0x1a2b becomes "00001a2b".
    std::snprintf(text, sizeof(text), "%08x", enginetest::crc32Of(data));
    return text;
}

std::string utf8(const std::optional<std::u16string>& path) {
    return path ? platform::toUtf8(*path) : std::string("<none>");
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
// undefined.
UInt64 ticks(const FILETIME& time) { return UInt64{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

// Takes the bytes by value, so a test can go on using its own copy after opening it.
OpenedFormatReader openArj(Bytes bytes) { return OpenedFormatReader(makeArjReader(), std::move(bytes)); }

Bytes archiveBytes(const std::string& name) { return enginetest::readFile(kDataDir / name); }

// Lets tests find items by name whatever their order in the archive. Items with equal paths share
// one entry, where the last index wins.
std::map<std::string, UInt32> indicesByPath(const OpenedFormatReader& opened) {
    std::map<std::string, UInt32> indices;
    for (UInt32 index = 0; index < opened.items().size(); ++index) {
        indices[utf8(opened.items()[index].path)] = index;
    }
    return indices;
}

// Decodes item `index` with `answer` as the caller's password.
Decoded decodeWithPassword(const OpenedFormatReader& opened, UInt32 index, PasswordAnswer answer) {
    // Each call makes its own callback, password request and decoder, so none of these objects
    // carries an earlier answer into the next attempt. The callback is declared first because the
    // request is handed its bare pointer and must be gone before it.
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(std::move(answer)));
    PasswordRequest password(static_cast<IArchiveExtractCallback*>(callback.get()));
    ComPtr<enginetest::CollectingOutStream> out(new enginetest::CollectingOutStream());
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    const ItemOutcome outcome = decoder->decode(index, out.get(), password);
    return {outcome, out->collected};
}

// Rewrites the CRC of the basic header at `offset`, after a field changed.
void fixHeaderCrc(Bytes& bytes, std::size_t offset) {
    // The size field at +2 counts the bytes from +4 up to the CRC. For a header at 100 with size
    // 50, the CRC covers 104 to 153 and is stored at 154 to 157, low byte first.
    const std::size_t size = bytes[offset + 2] | bytes[offset + 3] << 8;
    const auto crc = static_cast<UInt32>(crc32(0, &bytes[offset + 4], static_cast<uInt>(size)));
    for (int i = 0; i < 4; ++i) {
        bytes[offset + 4 + size + i] = static_cast<Byte>(crc >> (8 * i));
    }
}

// Where the local header of the item named `name` starts.
std::size_t headerOf(const Bytes& bytes, const std::string& name) {
    // Finds the name first and then walks back to the header that owns it. Only the first
    // occurrence of the name is tried, so it must not turn up earlier in the archive, for instance
    // inside stored data.
    const Bytes needle(name.begin(), name.end());
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    const std::size_t nameAt = static_cast<std::size_t>(at - bytes.begin());
    // The test comes before the decrement, so the body sees nameAt - 1 down to 0 and the unsigned
    // offset never wraps inside it.
    for (std::size_t offset = nameAt; offset-- > 0;) {
        // The two signature bytes can also occur by chance, so the first size byte at +4 must lead
        // exactly to the name: a header at 200 with 46 there has its name at 200 + 4 + 46 = 250.
        if (bytes[offset] == 0x60 && bytes[offset + 1] == 0xEA && offset + 4 + bytes[offset + 4] == nameAt) {
            return offset;
        }
    }
    ADD_FAILURE() << "no header for " << name;
    return 0;
}

// The parameter is the digit in the archive's file name, method0.arj to method4.arj.
class ArjMethodTest : public ::testing::TestWithParam<int> {};

TEST_P(ArjMethodTest, ListsAndDecodesWhatArjStored) {
    const std::map<std::string, ExpectedItem> expected = expectedItems();
    const OpenedFormatReader opened = openArj(archiveBytes("method" + std::to_string(GetParam()) + ".arj"));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indicesByPath(opened);
    // Equal counts here and every expected path found below together mean that no other path was
    // listed.
    ASSERT_EQ(indices.size(), expected.size());
    const std::map<UInt32, Decoded> decoded = enginetest::decodeAll(opened);
    for (const auto& [path, want] : expected) {
        SCOPED_TRACE(path);
        ASSERT_EQ(indices.count(path), 1u);
        const UInt32 index = indices.at(path);
        const Item& item = opened.items()[index];
        ASSERT_TRUE(item.mTime.has_value());
        EXPECT_EQ(ticks(*item.mTime), kStoredTime);
        EXPECT_EQ(item.isDir, want.kind == "dir");
        EXPECT_FALSE(item.encrypted);
        if (want.kind == "dir") {
            // The upper half holds the Unix mode: 040755 is 0x41ED, so with the directory bit 0x10
            // the whole value is 0x41ED8010.
            EXPECT_EQ(item.attrib, FILE_ATTRIBUTE_DIRECTORY | 0x8000u | (040755u << 16));
            continue;
        }
        EXPECT_EQ(item.size, want.size);
        if (want.kind == "link") {
            EXPECT_EQ(item.linkTarget, want.crcOrTarget);
            continue;
        }
        // Mode 0100644 is 0x81A4, which makes 0x81A48000.
        EXPECT_EQ(item.attrib, 0x8000u | (0100644u << 16));
        // Checked before decoded.at(index), which throws for an index that has no decoded result.
        ASSERT_FALSE(item.failure.has_value());
        const Decoded& got = decoded.at(index);
        EXPECT_TRUE(got.outcome.isOk());
        EXPECT_EQ(got.data.size(), want.size);
        EXPECT_EQ(crc32Hex(got.data), want.crcOrTarget);
    }
}

INSTANTIATE_TEST_SUITE_P(Arj, ArjMethodTest, ::testing::Values(0, 1, 2, 3, 4));

TEST(ArjReader, GarbledItemsNeedTheirPassword) {
    const std::map<std::string, ExpectedItem> expected = expectedItems();
    for (const std::string name : {"garbled0.arj", "garbled1.arj"}) {
        SCOPED_TRACE(name);
        const OpenedFormatReader opened = openArj(archiveBytes(name));
        ASSERT_EQ(opened.status, S_OK);
        for (const auto& [path, index] : indicesByPath(opened)) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(opened.items()[index].encrypted);
            const Decoded right = decodeWithPassword(opened, index, {u"secret"});
            EXPECT_TRUE(right.outcome.isOk());
            EXPECT_EQ(crc32Hex(right.data), expected.at(path).crcOrTarget);
            // A wrong password is a result of the item, while a refusal by the caller, below,
            // comes back as a failure with the caller's own status.
            EXPECT_EQ(decodeWithPassword(opened, index, {u"wrong"}).outcome.result(), engine::kWrongPassword);
            PasswordAnswer refused;
            refused.refusal = E_ABORT;
            EXPECT_EQ(decodeWithPassword(opened, index, refused).outcome.failure(), E_ABORT);
        }
    }
}

// Each volume opens by itself. An item with a part in another volume is still listed, but carries
// kUnavailable, and the whole item before it decodes as usual.
TEST(ArjReader, ItemsSplitOverVolumesAreUnavailable) {
    const OpenedFormatReader first = openArj(archiveBytes("volumes.arj"));
    ASSERT_EQ(first.status, S_OK);
    ASSERT_EQ(first.items().size(), 2u);
    EXPECT_EQ(utf8(first.items()[0].path), "random.bin");
    EXPECT_FALSE(first.items()[0].failure.has_value());
    EXPECT_TRUE(enginetest::decode(first, 0).outcome.isOk());
    EXPECT_EQ(first.items()[1].failure, engine::kUnavailable);
    const OpenedFormatReader second = openArj(archiveBytes("volumes.a01"));
    ASSERT_EQ(second.status, S_OK);
    ASSERT_EQ(second.items().size(), 1u);
    EXPECT_EQ(utf8(second.items()[0].path), "text.txt");
    EXPECT_EQ(second.items()[0].failure, engine::kUnavailable);
}

// An archive written on MS-DOS: names in code page 437 with '\' between
// folders, MS-DOS attributes and date-time.
TEST(ArjReader, MsDosHostNamesTimesAndAttributes) {
    Bytes bytes = archiveBytes("method0.arj");
    const std::string name = "docs/caf\xC3\xA9.txt";
    // Looked up before the edits, because the search needs the name with its '/' still in place.
    const std::size_t header = headerOf(bytes, name);
    bytes[header + 4 + 3] = 0;                           // host: MS-DOS
    bytes[header + 4 + 4] &= static_cast<Byte>(~0x10);  // no '\' turned into '/'
    // The first size byte leads to the start of the name, and 4 more skip "docs" to reach the
    // separator.
    bytes[header + 4 + bytes[header + 4] + 4] = '\\';   // docs\caf...
    // Low byte first: the time word 0x6396 is 12 << 11 | 28 << 5 | 22, with seconds in steps of
    // two, and the date word 0x52CE is 41 << 9 | 6 << 5 | 14, with years from 1980.
    const Byte dosTime[4] = {0x96, 0x63, 0xCE, 0x52};    // 2021-06-14 12:28:44
    std::copy(dosTime, dosTime + 4, bytes.begin() + static_cast<std::ptrdiff_t>(header + 4 + 8));
    bytes[header + 4 + 26] = 0x21;  // archive, read-only
    bytes[header + 4 + 27] = 0x00;
    // Comes after the last edit; with a stale CRC the item would be listed as damaged instead.
    fixHeaderCrc(bytes, header);
    const OpenedFormatReader opened = openArj(bytes);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indicesByPath(opened);
    const std::string path = platform::toUtf8(u"docs/caf\u251C\u2310.txt");  // 0xC3 0xA9 in code page 437
    ASSERT_EQ(indices.count(path), 1u);
    const Item& item = opened.items()[indices.at(path)];
    // The MS-DOS attributes alone: no mode in the upper half and no 0x8000, unlike items from a
    // Unix host.
    EXPECT_EQ(item.attrib, 0x21u);
    ASSERT_TRUE(item.mTime.has_value());
    // The stored date-time taken as UTC, 86520 seconds (a day and two minutes) before kStoredTime,
    // then moved to the 1601 epoch in 100 ns ticks.
    EXPECT_EQ(ticks(*item.mTime), (1623673724ull + 11644473600ull) * 10000000ull);
    EXPECT_TRUE(enginetest::decode(opened, indices.at(path)).outcome.isOk());
}

TEST(ArjReader, MainHeaderMustHoldItsCrc) {
    Bytes bytes = archiveBytes("method1.arj");
    // The CRC is not rewritten, so this one bit is enough for the reader to refuse the whole file.
    bytes[12] ^= 0x01;  // inside the main header
    EXPECT_EQ(openArj(bytes).status, S_FALSE);
    // Too short even for the signature and size field; the next case has both, but a header size
    // of zero.
    EXPECT_EQ(openArj(Bytes(bytes.begin(), bytes.begin() + 3)).status, S_FALSE);
    EXPECT_EQ(openArj(Bytes{0x60, 0xEA, 0x00, 0x00}).status, S_FALSE);
}

TEST(ArjReader, DamagedLocalHeaderFailsItsItemAndTheListingGoesOn) {
    Bytes bytes = archiveBytes("method1.arj");
    // Without fixHeaderCrc the stored CRC no longer matches. The item keeps its name and gets
    // kDataError, and the headers behind it must still be found.
    bytes[headerOf(bytes, "random.bin") + 12] ^= 0x01;  // its modification time
    const OpenedFormatReader opened = openArj(bytes);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indicesByPath(opened);
    ASSERT_EQ(indices.count("random.bin"), 1u);
    EXPECT_EQ(opened.items()[indices.at("random.bin")].failure, engine::kDataError);
    ASSERT_EQ(indices.count("text.txt"), 1u);
    ASSERT_EQ(indices.count("docs"), 1u);  // the last header
    EXPECT_TRUE(enginetest::decode(opened, indices.at("text.txt")).outcome.isOk());
}

TEST(ArjReader, DamagedDataIsAnErrorOfItsItemOnly) {
    for (const int method : {0, 1, 4}) {
        SCOPED_TRACE(method);
        Bytes bytes = archiveBytes("method" + std::to_string(method) + ".arj");
        const std::size_t header = headerOf(bytes, "text.txt");
        // The basic header ends at header + 4 + size and its CRC takes four bytes more, so the
        // flipped bit lies in the data behind them. Only the low size byte is read, which is
        // enough for headers under 256 bytes.
        bytes[header + 4 + bytes[header + 2] + 300] ^= 0x10;
        const OpenedFormatReader opened = openArj(bytes);
        ASSERT_EQ(opened.status, S_OK);
        const std::map<std::string, UInt32> indices = indicesByPath(opened);
        const Int32 result = enginetest::decode(opened, indices.at("text.txt")).outcome.result();
        // Both codes are accepted, as a compressed stream may break off before its CRC is
        // compared, while a changed byte in stored data leaves the length right and shows up in
        // the CRC.
        EXPECT_TRUE(result == engine::kCRCError || result == engine::kDataError) << result;
        EXPECT_TRUE(enginetest::decode(opened, indices.at("random.bin")).outcome.isOk());
    }
}

TEST(ArjReader, UnknownMethodIsUnsupported) {
    Bytes bytes = archiveBytes("method1.arj");
    const std::size_t header = headerOf(bytes, "text.txt");
    // The method byte. With the CRC rewritten the header itself is valid, so the method is the
    // only reason left to fail the item.
    bytes[header + 4 + 5] = 7;
    fixHeaderCrc(bytes, header);
    const OpenedFormatReader opened = openArj(bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(opened.items()[indicesByPath(opened).at("text.txt")].failure, engine::kUnsupportedMethod);
}

TEST(ArjReader, ForgedSizeRunsOutAsDataError) {
    for (const int method : {1, 4}) {
        SCOPED_TRACE(method);
        Bytes bytes = archiveBytes("method" + std::to_string(method) + ".arj");
        const std::size_t header = headerOf(bytes, "text.txt");
        for (int i = 0; i < 4; ++i) {
            bytes[header + 4 + 16 + i] = 0xFF;  // original size: 4 GiB
        }
        // The header has to pass its CRC check, or the item would fail while listing and the
        // decoder would never meet the forged size.
        fixHeaderCrc(bytes, header);
        const OpenedFormatReader opened = openArj(bytes);
        ASSERT_EQ(opened.status, S_OK);
        const Decoded got = enginetest::decode(opened, indicesByPath(opened).at("text.txt"));
        EXPECT_EQ(got.outcome.result(), engine::kDataError);
        // The packed data is unchanged and runs out long before 4 GiB; the output must stay under
        // 1 MiB rather than be filled up to the size claimed.
        EXPECT_LT(got.data.size(), 1u << 20);
    }
}

TEST(ArjReader, CutArchivesAndRandomDamageAreAnswered) {
    for (const int method : {0, 1, 2, 3, 4}) {
        const Bytes good = archiveBytes("method" + std::to_string(method) + ".arj");
        // At most 37 cuts per archive: for 1000 bytes the step is 28, giving cuts at 0, 28 and so
        // on to 980. The + 1 keeps the step above zero for a very small file.
        for (std::size_t cut = 0; cut < good.size(); cut += good.size() / 37 + 1) {
            const OpenedFormatReader opened = openArj(Bytes(good.begin(), good.begin() + cut));
            // A cut archive may open or be refused; what counts is that opening and decoding come
            // to an end.
            if (opened.status == S_OK) {
                enginetest::decodeAll(opened);
            }
        }
        // Seeded with the method number, so each run damages the same bits and a failing round can
        // be repeated.
        std::mt19937 random(static_cast<unsigned>(method));
        for (int round = 0; round < 200; ++round) {
            Bytes bytes = good;
            for (int flips = 0; flips < 4; ++flips) {
                // Flips one bit of one byte. Two flips may meet on the same bit and cancel out, so
                // a round changes four bits at most.
                bytes[random() % bytes.size()] ^= static_cast<Byte>(1u << (random() % 8));
            }
            const OpenedFormatReader opened = openArj(bytes);
            ASSERT_TRUE(opened.status == S_OK || opened.status == S_FALSE);
            if (opened.status != S_OK) {
                continue;
            }
            for (const auto& [index, decoded] : enginetest::decodeAll(opened)) {
                // Damaged items may fail in whatever way they like, but one reported as good must
                // have the length its listing gives.
                if (decoded.outcome.isOk()) {
                    EXPECT_EQ(decoded.data.size(), opened.items()[index].size);
                }
            }
        }
    }
}

}  // namespace
}  // namespace enginelib
