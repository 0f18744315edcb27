// The LZH reader over liblhasa, driven through the FormatReader interface
// over archives in memory: real archives of every method and of many
// systems (tests/data/lzh, with the items each holds in expected.tsv), and
// those archives damaged, cut short or replaced by garbage.
#include <gtest/gtest.h>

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
#include "enginelib/formats/lzh/lzh_crc16.h"
#include "enginelib/formats/lzh/lzh_names.h"
#include "enginelib/formats/lzh/lzh_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::CollectingOutStream;
using enginetest::Decoded;
using enginetest::MemoryInStream;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using enginetest::decodeAll;
namespace fs = std::filesystem;

// The archive names in the tests and in expected.tsv are paths relative to this directory.
const fs::path kDataDir = TOBRIN_LZH_DATA_DIR;

// One row of expected.tsv.
struct ExpectedItem {
    // Also the parameter that selects the rows of one archive.
    std::string archive;
    std::string path;
    std::string kind;  // file, dir or link
    UInt64 size = 0;
    // Four lower-case hex digits with leading zeros, as crc16Of writes them, because the two are
    // compared as text.
    std::string crc16;
    // Eight hex digits, or "-" where the table gives none; the test then skips this check.
    std::string crc32;
    std::string linkTarget;
    std::string result;  // ok, data_error or unsupported
};

// Splits each row at its tabs, in the fixed column order archive, index, path, kind, size, crc16,
// crc32, link target, result. Empty lines and lines starting with '#' are skipped, and a table
// that cannot be opened gives no rows.
std::vector<ExpectedItem> expectedItems() {
    std::ifstream table(kDataDir / "expected.tsv");
    std::vector<ExpectedItem> rows;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        ExpectedItem row;
        // Read only to step over its column: rows are matched to items by position, so the rows of
        // an archive must stand in the order in which the reader lists its items.
        std::string index;
        std::string size;
        std::getline(fields, row.archive, '\t');
        std::getline(fields, index, '\t');
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, row.crc16, '\t');
        std::getline(fields, row.crc32, '\t');
        std::getline(fields, row.linkTarget, '\t');
        std::getline(fields, row.result, '\t');
        // std::stoull throws on text without a number, so every row needs a size, folders and
        // links included.
        row.size = std::stoull(size);
        rows.push_back(row);
    }
    return rows;
}

// Each archive once, in the order of its first row. A repeated name would give two tests of the
// same name, which googletest refuses.
std::vector<std::string> archiveNames() {
    std::vector<std::string> names;
    for (const ExpectedItem& row : expectedItems()) {
        if (std::find(names.begin(), names.end(), row.archive) == names.end()) {
            names.push_back(row.archive);
        }
    }
    return names;
}

// Pads with zeros on the left: hex(0x1A, 4) gives "001a". The width is a minimum, so a longer
// value is not cut, and it holds for the next output only, which is why it is set just before the
// value.
std::string hex(UInt32 value, int digits) {
    std::ostringstream text;
    text << std::hex;
    text.width(digits);
    text.fill('0');
    text << value;
    return text.str();
}

// Uses the engine's own LzhCrc16, so a match with the table checks that class along with the
// decoded data.
std::string crc16Of(const Bytes& data) {
    LzhCrc16 crc;
    crc.add(data.data(), data.size());
    return hex(crc.value(), 4);
}

std::string crc32Hex(const Bytes& data) { return hex(enginetest::crc32Of(data), 8); }

// An item without a path becomes a visible marker, so the comparison fails with a readable message
// instead of reading an empty optional.
std::string utf8(const std::optional<std::u16string>& path) {
    return path ? platform::toUtf8(*path) : std::string("<none>");
}

OpenedFormatReader openLzh(Bytes bytes) { return OpenedFormatReader(makeLzhReader(), std::move(bytes)); }

Bytes archiveBytes(const std::string& name) { return enginetest::readFile(kDataDir / name); }

// ---- Real archives: every method, header level and system ----------------

class LzhArchiveTest : public ::testing::TestWithParam<std::string> {};

// Checks as much of each item as its row allows: folders stop after their attributes, links after
// their target, and unsupported items after their listed failure. Only rows whose result is "ok"
// reach the comparison of size and checksums.
TEST_P(LzhArchiveTest, ListsAndDecodesEveryItemAsExpected) {
    std::vector<ExpectedItem> expected;
    for (const ExpectedItem& row : expectedItems()) {
        if (row.archive == GetParam()) {
            expected.push_back(row);
        }
    }
    const OpenedFormatReader opened = openLzh(archiveBytes(GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(opened.items().size(), expected.size());
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    for (UInt32 index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].path);
        const ExpectedItem& want = expected[index];
        const Item& item = opened.items()[index];
        EXPECT_EQ(utf8(item.path), want.path);
        EXPECT_EQ(item.isDir, want.kind == "dir");
        EXPECT_FALSE(item.encrypted);
        if (want.kind == "dir") {
            ASSERT_TRUE(item.attrib.has_value());
            EXPECT_NE(*item.attrib & FILE_ATTRIBUTE_DIRECTORY, 0u);
            continue;
        }
        EXPECT_EQ(item.size, want.size);
        if (want.kind == "link") {
            EXPECT_EQ(item.linkTarget, want.linkTarget);
            continue;
        }
        EXPECT_TRUE(item.isRegularFile);
        // The failure is already on the listed item, so the outcome of decoding is not looked at.
        if (want.result == "unsupported") {
            EXPECT_EQ(item.failure, engine::kUnsupportedMethod);
            continue;
        }
        ASSERT_FALSE(item.failure.has_value());
        const Decoded& got = decoded.at(index);
        // failure() is the HRESULT of the call itself and result() the verdict on the item. Bad
        // data is a verdict, so failure() must be S_OK even for a "data_error" row.
        EXPECT_EQ(got.outcome.failure(), S_OK);
        if (want.result == "data_error") {
            EXPECT_EQ(got.outcome.result(), engine::kDataError);
            continue;
        }
        EXPECT_EQ(got.outcome.result(), engine::kOK);
        EXPECT_EQ(got.data.size(), want.size);
        EXPECT_EQ(crc16Of(got.data), want.crc16);
        if (want.crc32 != "-") {
            EXPECT_EQ(crc32Hex(got.data), want.crc32);
        }
    }
}

// Googletest accepts only letters, digits and underscores in these names: "lha213/lh5.lzh" becomes
// "lha213_lh5_lzh". Two parameters that differ only in other characters would therefore collide.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (const char c : info.param) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Lhasa, LzhArchiveTest, ::testing::ValuesIn(archiveNames()), testName);

// The Unix mode goes into the upper 16 bits with 0x8000 set beside it, and the Windows attributes
// stay in the low bits. For the first folder, 040700 is 0x41C0, so the whole value is 0x41C08010.
TEST(LzhReader, UnixPermissionsBecomeAttributes) {
    const OpenedFormatReader opened = openLzh(archiveBytes("lha_unix114i/h1_subdir.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 3u);
    // subdir 040700, subdir/subdir2 040555, hello.txt 0100644
    EXPECT_EQ(opened.items()[0].attrib, FILE_ATTRIBUTE_DIRECTORY | 0x8000u | (040700u << 16));
    // Mode 0555 has no write bit, which is what adds the read-only attribute here and not on the
    // other two items.
    EXPECT_EQ(opened.items()[1].attrib, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | 0x8000u | (040555u << 16));
    EXPECT_EQ(opened.items()[2].attrib, 0x8000u | (0100644u << 16));
}

TEST(LzhReader, MsDosAttributesAreKept) {
    const OpenedFormatReader opened = openLzh(archiveBytes("lha213/lh5.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 1u);
    // The whole value is compared, so neither a Unix mode nor 0x8000 may be added to it.
    EXPECT_EQ(opened.items()[0].attrib, 0x20u);  // archive
}

// ---- Names --------------------------------------------------------------------

TEST(LzhNames, Utf8ThenCodePage932ThenEscapes) {
    // UTF-8 has to be tried first, as its multi-byte forms can also be read as code page 932
    // characters.
    EXPECT_EQ(decodeLzhName("plain/name.txt"), u"plain/name.txt");
    // The literal is split because a hex escape takes every hex digit that follows: "\xB8de" would
    // be read as one number.
    EXPECT_EQ(decodeLzhName("\xC3\xBCnic\xC3\xB8" "de"), u"\u00FCnic\u00F8de");
    // 0x8A cannot start a UTF-8 character, so the name falls through to code page 932, where 8A BF
    // and 8E 9A are the two characters.
    EXPECT_EQ(decodeLzhName("\x8A\xBF\x8E\x9A.txt"), u"\u6F22\u5B57.txt");  // code page 932
    // Not UTF-8 and not code page 932: the bytes stay as escapes.
    EXPECT_EQ(decodeLzhName("M\xFCller"), u"M\xDCFCller");
}

TEST(LzhNames, JapaneseNamesOfAnMsDosArchive) {
    const OpenedFormatReader opened =
        openLzh(enginetest::readFile(enginetest::corpus("libarchive/test_read_format_lha_filename_cp932.lzh")));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 2u);
    EXPECT_EQ(opened.items()[0].path, u"\u6F22\u5B57.txt");
    // In code page 932 this character is 95 5C. Its second byte is a backslash, which must not be
    // taken for a path separator.
    EXPECT_EQ(opened.items()[1].path, u"\u8868.txt");
}

TEST(LzhNames, Utf16NamesOfTheExtendedHeaders) {
    const OpenedFormatReader opened =
        openLzh(enginetest::readFile(enginetest::corpus("libarchive/test_read_format_lha_filename_utf16.lzh")));
    ASSERT_EQ(opened.status, S_OK);
    std::vector<std::string> paths;
    for (const Item& item : opened.items()) {
        paths.push_back(utf8(item.path));
    }
    // The order is that of the archive, where a file can come before its own folder, and folders
    // have no trailing slash.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "\u00DC\u00D6\u00C4\u00FC\u00F6\u00E4/\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC.txt",
                         "\u00DC\u00D6\u00C4\u00FC\u00F6\u00E4",
                         "\u00DC\u00D6\u00C4\u00FC\u00F6\u00E4/\u30C6\u30B9\u30C8.txt",
                         "\u30C6\u30B9\u30C8/\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC.txt",
                         "\u30C6\u30B9\u30C8",
                         "\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC.txt",
                     }));
}

// ---- The decoder's walk ---------------------------------------------------

TEST(LzhReader, ItemsInAnyOrderAndInTestMode) {
    const OpenedFormatReader opened = openLzh(archiveBytes("regression/multiple.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> inOrder = decodeAll(opened);
    ASSERT_EQ(inOrder.size(), 5u);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    // Goes backwards, repeats item 4 and returns to the first item, so a decoder that could only
    // move forward would fail. Each result is held against the first pass.
    for (const UInt32 index : {3u, 1u, 4u, 4u, 0u, 2u}) {
        SCOPED_TRACE(index);
        const Decoded again = decode(*decoder, index);
        EXPECT_EQ(again.outcome.result(), engine::kOK);
        EXPECT_EQ(again.data, inOrder.at(index).data);
    }
    PasswordRequest password(nullptr);
    // Without an output stream the item is only tested; its checksum must still be verified.
    EXPECT_EQ(decoder->decode(2, nullptr, password).result(), engine::kOK);
    EXPECT_TRUE(decoder->reusable());
}

// The calls alternate, one decoder going up and the other down, and meet on item 2. Anything the
// two shared, such as a position in the input, would spoil the data of one of them.
TEST(LzhReader, DecodersOfOneReaderDoNotDisturbEachOther) {
    const OpenedFormatReader opened = openLzh(archiveBytes("regression/multiple.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> expected = decodeAll(opened);
    const std::unique_ptr<ItemDecoder> first = opened.newDecoder();
    const std::unique_ptr<ItemDecoder> second = opened.newDecoder();
    for (UInt32 index = 0; index < 5; ++index) {
        EXPECT_EQ(decode(*first, index).data, expected.at(index).data);
        EXPECT_EQ(decode(*second, 4 - index).data, expected.at(4 - index).data);
    }
}

TEST(LzhReader, OutputFailureEndsTheItemAndTheNextCallStillWorks) {
    const OpenedFormatReader opened = openLzh(archiveBytes("regression/multiple.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    ComPtr<CollectingOutStream> refusing(new CollectingOutStream);
    refusing->behaviour.status = E_ABORT;
    PasswordRequest password(nullptr);
    // The status of the output stream has to come back unchanged, as a failure of the call and not
    // as a result of the item.
    EXPECT_EQ(decoder->decode(1, refusing.get(), password).failure(), E_ABORT);
    // The same decoder was stopped inside item 1, so it must drop what is left of that item before
    // it starts on this one.
    const Decoded next = decode(*decoder, 2);
    EXPECT_EQ(next.outcome.result(), engine::kOK);
    EXPECT_EQ(crc32Hex(next.data), "71211740");
}

// ---- Damage ---------------------------------------------------------------

std::size_t find(const Bytes& bytes, const std::string& text) {
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<std::size_t>(at - bytes.begin());
}

TEST(LzhReader, DamagedStoredByteFailsThatItemOnly) {
    Bytes bytes = archiveBytes("regression/multiple.lzh");
    // The item is stored without compression, so its text can be found in the archive. One flipped
    // bit leaves its length as it was, and only the checksum can tell.
    bytes[find(bytes, "second-file, 2")] ^= 0x01;
    const OpenedFormatReader opened = openLzh(std::move(bytes));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    ASSERT_EQ(decoded.size(), 5u);
    for (const auto& [index, item] : decoded) {
        EXPECT_EQ(item.outcome.result(), index == 2 ? engine::kCRCError : engine::kOK) << index;
    }
}

// A damaged byte in compressed data, in each kind of decoder.
class LzhDamagedDataTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LzhDamagedDataTest, GivesCrcOrDataError) {
    Bytes bytes = archiveBytes(GetParam());
    // The middle of a one-item archive lies in its compressed data. The flipped bit may break the
    // code stream, a data error, or decode to wrong bytes of the right length, a CRC error, so
    // both are accepted below.
    bytes[bytes.size() / 2] ^= 0x10;
    const OpenedFormatReader opened = openLzh(std::move(bytes));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    ASSERT_EQ(decoded.size(), 1u);
    const Int32 result = decoded.begin()->second.outcome.result();
    EXPECT_TRUE(result == engine::kCRCError || result == engine::kDataError) << result;
    EXPECT_EQ(decoded.begin()->second.outcome.failure(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Methods, LzhDamagedDataTest,
                         ::testing::Values("lha_amiga_122/lh1.lzh", "lha_amiga_122/lh4.lzh", "lha213/lh5.lzh",
                                           "lha_amiga_212/lh6.lzh", "explzh_723/h1_lh7.lzh", "unlha32/h2_lhx.lzh",
                                           "larc333/lz5.lzs", "generated/lzs/lzs.lzs", "pmarc124/pm1.pma",
                                           "pmarc2/pm2.pma"),
                         testName);

TEST(LzhReader, HeaderCutShortEndsTheListingThere) {
    Bytes bytes = archiveBytes("regression/multiple.lzh");
    // Into the header of the fourth item: the three before stay readable.
    bytes.resize(find(bytes, "file3.txt"));
    const OpenedFormatReader opened = openLzh(std::move(bytes));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 3u);
    for (const auto& [index, item] : decodeAll(opened)) {
        EXPECT_EQ(item.outcome.result(), engine::kOK) << index;
    }
}

TEST(LzhReader, DataCutShortFailsTheLastItem) {
    Bytes bytes = archiveBytes("regression/multiple.lzh");
    // Keeps "four" of the stored text. The header is whole, so the item is still listed, and
    // running out of input counts as a data error rather than a CRC error.
    bytes.resize(find(bytes, "fourth file") + 4);
    const OpenedFormatReader opened = openLzh(std::move(bytes));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    ASSERT_EQ(decoded.size(), 5u);
    for (const auto& [index, item] : decoded) {
        EXPECT_EQ(item.outcome.result(), index == 4 ? engine::kDataError : engine::kOK) << index;
    }
}

// Every cut of an archive: what lists is either read whole or fails with a
// result, never with a failure of its own and never without end.
TEST(LzhReader, EveryCutEndsInResults) {
    const Bytes whole = archiveBytes("regression/multiple.lzh");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const OpenedFormatReader opened =
            openLzh(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        const HRESULT status = opened.status;
        // S_FALSE is for cuts too short to be recognised as an archive; any other status would be
        // a failure of the reader.
        ASSERT_TRUE(status == S_OK || status == S_FALSE);
        for (const auto& [index, item] : decodeAll(opened)) {
            EXPECT_EQ(item.outcome.failure(), S_OK);
            EXPECT_TRUE(item.outcome.result() == engine::kOK || item.outcome.result() == engine::kDataError ||
                        item.outcome.result() == engine::kCRCError) << index;
        }
    }
}

// Restates the byte sum of a first header of level 0 or 1 after a change.
void restateHeaderSum(Bytes& bytes) {
    constexpr std::size_t kLevel = 20;
    // Byte 1 is a checksum only at levels 0 and 1, so archives of other levels cannot be used
    // here.
    ASSERT_LE(bytes[kLevel], 1);
    Byte sum = 0;
    for (std::size_t i = 2; i < std::size_t{2} + bytes[0]; ++i) {
        sum = static_cast<Byte>(sum + bytes[i]);
    }
    bytes[1] = sum;
}

// A header that states far more data than the archive holds: each decoder
// stops where the input does.
class LzhForgedSizeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LzhForgedSizeTest, EndsInADataError) {
    Bytes bytes = archiveBytes(GetParam());
    constexpr std::size_t kOriginalSize = 11;  // at every header level
    // Four equal bytes read the same in either byte order: 0x7F7F7F7F is 2,139,062,143, just below
    // 2 GiB. Only the original size changes; the compressed size and the data stay as they were.
    std::fill_n(bytes.begin() + kOriginalSize, 4, Byte{0x7F});
    // The sum covers the size field, so it has to be restated after the change and before the
    // archive is opened.
    restateHeaderSum(bytes);
    const OpenedFormatReader opened = openLzh(std::move(bytes));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 1u);
    EXPECT_EQ(opened.items()[0].size, UInt64{0x7F7F7F7F});
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded.begin()->second.outcome.failure(), S_OK);
    EXPECT_EQ(decoded.begin()->second.outcome.result(), engine::kDataError);
}

// -pm1- went on decoding past its input up to the forged length (2 GiB here).
INSTANTIATE_TEST_SUITE_P(Methods, LzhForgedSizeTest,
                         ::testing::Values("lha_amiga_122/lh1.lzh", "lha_amiga_122/lh4.lzh", "lha213/lh5.lzh",
                                           "lha_amiga_212/lh6.lzh", "explzh_723/h1_lh7.lzh", "larc333/lz4.lzs",
                                           "larc333/lz5.lzs", "generated/lzs/lzs.lzs", "pmarc124/pm0.pma",
                                           "pmarc124/pm1.pma", "pmarc2/pm2.pma"),
                         testName);

TEST(LzhReader, GarbageIsNotAnArchive) {
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(11);
    Bytes noise(4096);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<Byte>(random()); });
    const std::string text = "This is not an archive, only some text.\n";
    // The parentheses in Bytes(100, 0) matter: with braces it would be two bytes, 100 and 0,
    // instead of a hundred zeros.
    for (const Bytes& bytes : {noise, Bytes(text.begin(), text.end()), Bytes{}, Bytes(100, 0)}) {
        const OpenedFormatReader opened = openLzh(bytes);
        EXPECT_EQ(opened.status, S_FALSE);
        EXPECT_TRUE(opened.items().empty());
    }
}

// A read error on opening must not turn into S_FALSE, which would say that the input is not an LZH
// archive.
TEST(LzhReader, StreamFailureIsReturnedAsItIs) {
    ComPtr<MemoryInStream> failing(new MemoryInStream(archiveBytes("regression/multiple.lzh")));
    failing->failReadsWith(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenedFormatReader(makeLzhReader(), failing).status, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST(LzhReader, StreamFailureWhileDecodingEndsTheCall) {
    const OpenedFormatReader opened = openLzh(archiveBytes("lha213/lh5.lzh"));
    ASSERT_EQ(opened.status, S_OK);
    // Set only after the archive is open, so that listing succeeds and the failure first appears
    // while the item is decoded.
    opened.stream->failReadsWith(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), 100);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    EXPECT_EQ(decode(*decoder, 0).outcome.failure(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace enginelib
