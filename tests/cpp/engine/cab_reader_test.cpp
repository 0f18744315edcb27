// The cabinet reader over libmspack, driven through FormatReader over
// streams in memory: the compression methods, reserve fields, cabinets
// after other data, damage, cabinet sets, stream failures, and decoding a
// solid folder file after file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/cab/cab_reader.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::CollectingOutStream;
using enginetest::Decoded;
using enginetest::MemoryInStream;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using enginetest::decodeAll;
using testsupport::put16le;
using testsupport::put32le;

// ---- Streams and helpers ----------------------------------------------

std::filesystem::path cabFixture(const std::string& name) {
    return enginetest::corpus("../cab/" + name);
}

OpenedFormatReader openCab(Bytes data) { return OpenedFormatReader(makeCabReader(), std::move(data)); }

std::string utf8(const std::u16string& text) {
    std::string result;
    for (const char16_t c : text) {
        result += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return result;
}

// Files of `count` short texts with many repeats, the kind a solid folder
// compresses well.
std::map<std::string, Bytes> smallTexts(int count) {
    std::map<std::string, Bytes> files;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int line = 0; line <= i % 7; ++line) {
            text += "file " + std::to_string(i) + " line " + std::to_string(line) + " of a solid cabinet\n";
        }
        char name[32];
        std::snprintf(name, sizeof name, "dir%d/f%04d.txt", i % 3, i);
        files[name] = Bytes(text.begin(), text.end());
    }
    return files;
}

// A cabinet gcab writes from `files` (MSZIP when `compress`).
Bytes gcabCabinet(const std::map<std::string, Bytes>& files, bool compress) {
    enginetest::TempDir dir;
    std::string names;
    for (const auto& [name, data] : files) {
        std::filesystem::create_directories((dir.path() / "in" / name).parent_path());
        enginetest::writeFile(dir.path() / "in" / name, data);
        names += " " + name;
    }
    const std::filesystem::path cab = dir.path() / "out.cab";
    enginetest::run("cd " + enginetest::quoted(dir.path() / "in") + " && gcab -c " + (compress ? "-z " : "") +
                    enginetest::quoted(cab) + names);
    return enginetest::readFile(cab);
}

// The same cabinet with reserve fields: `header` bytes after the header,
// `folder` after each folder record, `block` after each data block header
// (the block checksums cover the data and sizes, not the reserve).
Bytes withReserveFields(const Bytes& cab, UInt16 header, Byte folder, Byte block) {
    constexpr std::size_t kHeader = 36, kFolder = 8, kBlockHeader = 8;
    const std::size_t folders = le16(cab.data() + 26);
    const std::size_t filesAt = le32(cab.data() + 16);
    std::size_t dataAt = le32(cab.data() + kHeader);  // the first folder's blocks follow the file records
    for (std::size_t i = 0; i < folders; ++i) {
        dataAt = std::min<std::size_t>(dataAt, le32(cab.data() + kHeader + i * kFolder));
    }
    Bytes out(cab.begin(), cab.begin() + kHeader);
    put16le(out, 30, le16(cab.data() + 30) | 0x0004);
    out.push_back(static_cast<Byte>(header));
    out.push_back(static_cast<Byte>(header >> 8));
    out.push_back(folder);
    out.push_back(block);
    out.insert(out.end(), header, Byte{0xA5});
    const std::size_t foldersAt = out.size();
    for (std::size_t i = 0; i < folders; ++i) {
        out.insert(out.end(), cab.begin() + kHeader + i * kFolder, cab.begin() + kHeader + (i + 1) * kFolder);
        out.insert(out.end(), folder, Byte{0x5A});
    }
    put32le(out, 16, static_cast<UInt32>(out.size()));
    out.insert(out.end(), cab.begin() + filesAt, cab.begin() + dataAt);
    for (std::size_t i = 0; i < folders; ++i) {
        const std::size_t record = kHeader + i * kFolder;
        std::size_t at = le32(cab.data() + record);
        put32le(out, foldersAt + i * (kFolder + folder), static_cast<UInt32>(out.size()));
        for (std::size_t b = 0, blocks = le16(cab.data() + record + 4); b < blocks; ++b) {
            const std::size_t size = le16(cab.data() + at + 4);
            out.insert(out.end(), cab.begin() + at, cab.begin() + at + kBlockHeader);
            out.insert(out.end(), block, Byte{0x3C});
            out.insert(out.end(), cab.begin() + at + kBlockHeader, cab.begin() + at + kBlockHeader + size);
            at += kBlockHeader + size;
        }
    }
    put32le(out, 8, static_cast<UInt32>(out.size()));
    return out;
}

// Every item decoded in order by one decoder: its data by name, and the
// items that did not come out whole.
struct ExtractedByName {
    std::map<std::string, Bytes> files;
    std::map<std::string, Int32> failures;
};

ExtractedByName extractByName(const OpenedFormatReader& cab) {
    ExtractedByName extracted;
    const std::map<UInt32, Decoded> decoded = decodeAll(cab);
    const std::vector<Item>& items = cab.items();
    for (UInt32 i = 0; i < items.size(); ++i) {
        const std::string name = utf8(*items[i].path);
        if (items[i].failure) {
            extracted.failures[name] = *items[i].failure;  // never reaches a decoder
            continue;
        }
        const Decoded& item = decoded.at(i);
        EXPECT_EQ(item.outcome.failure(), S_OK);
        if (item.outcome.result() == engine::kOK) {
            EXPECT_EQ(item.data.size(), *items[i].size) << name;
            extracted.files[name] = item.data;
        } else {
            extracted.failures[name] = item.outcome.result();
        }
    }
    return extracted;
}

// ---- Methods and layouts ------------------------------------------------

TEST(CabReader, ReadsMszipLzxAndQuantumFolders) {
    // libmspack's own test cabinet, one file in each method; the CRCs are of
    // the contents whose MD5 that test states.
    const OpenedFormatReader cab = openCab(enginetest::readFile(cabFixture("mszip_lzx_qtm.cab")));
    ASSERT_EQ(cab.status, S_OK);
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_TRUE(extracted.failures.empty());
    std::map<std::string, std::size_t> sizes;
    for (const auto& [name, data] : extracted.files) {
        sizes[name] = data.size();
    }
    EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"mszip.txt", 57}, {"lzx.txt", 187}, {"qtm.txt", 59}}));
    for (const Item& item : cab.reader->items()) {
        EXPECT_TRUE(item.isRegularFile);
        EXPECT_FALSE(item.isDir);
        EXPECT_EQ(item.attrib, UInt32{0x20});  // FILE_ATTRIBUTE_ARCHIVE, as gcab -l shows
        EXPECT_TRUE(item.mTime.has_value());
    }
}

struct GcabCase {
    const char* name;
    bool compress;
    bool reserve;
};

class GcabCabinets : public testing::TestWithParam<GcabCase> {};

TEST_P(GcabCabinets, EveryFileComesBackWhole) {
    const std::map<std::string, Bytes> files = smallTexts(40);
    Bytes cabinet = gcabCabinet(files, GetParam().compress);
    if (GetParam().reserve) {
        cabinet = withReserveFields(cabinet, 20, 6, 9);
    }
    const OpenedFormatReader cab = openCab(cabinet);
    ASSERT_EQ(cab.status, S_OK);
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_TRUE(extracted.failures.empty());
    EXPECT_EQ(extracted.files, files);
}

INSTANTIATE_TEST_SUITE_P(Engine, GcabCabinets,
                         testing::Values(GcabCase{"Mszip", true, false}, GcabCase{"Stored", false, false},
                                         GcabCase{"MszipWithReserve", true, true},
                                         GcabCase{"StoredWithReserve", false, true}),
                         [](const testing::TestParamInfo<GcabCase>& info) { return info.param.name; });

TEST(CabReader, ReadsLibmspacksReserveFieldCabinet) {
    const OpenedFormatReader cab = openCab(enginetest::readFile(cabFixture("reserve_HFD.cab")));
    ASSERT_EQ(cab.status, S_OK);
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_TRUE(extracted.failures.empty());
    EXPECT_EQ(extracted.files.size(), 2u);
}

TEST(CabReader, FindsACabinetAfterOtherData) {
    const std::map<std::string, Bytes> files = smallTexts(5);
    const Bytes cabinet = gcabCabinet(files, true);
    Bytes prefixed(3000, Byte{0x90});
    std::memcpy(prefixed.data(), "MZ", 2);
    prefixed.insert(prefixed.end(), cabinet.begin(), cabinet.end());
    prefixed.insert(prefixed.end(), 100, Byte{0});  // and data after it
    const OpenedFormatReader cab = openCab(prefixed);
    ASSERT_EQ(cab.status, S_OK);
    EXPECT_EQ(extractByName(cab).files, files);
}

TEST(CabReader, FindsTheFirstOfCabinetsAfterFiller) {
    // libmspack's search case: "FILLER" before the cabinets.
    const OpenedFormatReader cab = openCab(enginetest::readFile(cabFixture("search_basic.cab")));
    ASSERT_EQ(cab.status, S_OK);
    ASSERT_FALSE(cab.reader->items().empty());
    EXPECT_EQ(*cab.reader->items()[0].path, u"hello.c");
    EXPECT_TRUE(extractByName(cab).failures.empty());
}

TEST(CabReader, SearchesPastASignatureThatBeginsNoCabinet) {
    // libmspack's case: "MSCF" and a header that looks right to a search
    // but not to a reader, then the one cabinet four bytes on.
    const OpenedFormatReader cab = openCab(enginetest::readFile(cabFixture("search_tricky1.cab")));
    ASSERT_EQ(cab.status, S_OK);
    ASSERT_EQ(cab.reader->items().size(), 2u);
    EXPECT_EQ(*cab.reader->items()[0].path, u"hello.c");
    EXPECT_EQ(*cab.reader->items()[1].path, u"welcome.c");
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_TRUE(extracted.failures.empty());
    EXPECT_EQ(extracted.files.size(), 2u);
}

TEST(CabReader, RefusesWhatIsNoCabinet) {
    const Bytes cabinet = gcabCabinet(smallTexts(2), true);
    for (const Bytes& data : {Bytes(), Bytes(5000, Byte{'x'}), Bytes(cabinet.begin(), cabinet.begin() + 30)}) {
        EXPECT_EQ(openCab(data).status, S_FALSE);
    }
}

// ---- Damage and cabinet sets -----------------------------------------

TEST(CabReader, ADamagedFolderFailsOnlyItsItems) {
    Bytes cabinet = enginetest::readFile(cabFixture("mszip_lzx_qtm.cab"));
    // The second folder (LZX): a byte of its first block's data.
    const std::size_t lzxBlock = le32(cabinet.data() + 36 + 8);
    cabinet[lzxBlock + 8 + 10] ^= 0x40;
    const OpenedFormatReader cab = openCab(cabinet);
    ASSERT_EQ(cab.status, S_OK);
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_EQ(extracted.failures, (std::map<std::string, Int32>{{"lzx.txt", engine::kCRCError}}));
    EXPECT_EQ(extracted.files.size(), 2u);
}

TEST(CabReader, FoldersOfUnknownMethodsOrWindowsFailTheirItems) {
    // Folder records: coffCabStart (4), cCFData (2), typeCompress (2).
    const struct {
        std::size_t folder;
        UInt16 type;
        Int32 result;
    } cases[] = {
        {0, 0x000F, engine::kUnsupportedMethod},  // no such method
        {1, 0x0E03, engine::kDataError},          // LZX below its smallest window
        {2, 0x1602, engine::kDataError},          // Quantum above its largest window
    };
    for (const auto& test : cases) {
        Bytes cabinet = enginetest::readFile(cabFixture("mszip_lzx_qtm.cab"));
        put16le(cabinet, 36 + 8 * test.folder + 6, test.type);
        const OpenedFormatReader cab = openCab(cabinet);
        ASSERT_EQ(cab.status, S_OK);
        const ExtractedByName extracted = extractByName(cab);
        EXPECT_EQ(extracted.failures.size(), 1u) << test.folder;
        EXPECT_EQ(extracted.files.size(), 2u) << test.folder;
        const std::string name = utf8(*cab.reader->items()[test.folder].path);
        EXPECT_EQ(extracted.failures.count(name) ? extracted.failures.at(name) : engine::kOK, test.result) << name;
    }
}

TEST(CabReader, DamagedStreamsFailTheirItem) {
    // libarchive hands out two bytes of whatever its window held as the
    // first one's data, whole; the others are libmspack's cases of damaged
    // Quantum (once an endless loop) and LZX (matches before any data).
    for (const char* name : {"libarchive/test_read_format_cab_lzx_invalid_history.cab",
                             "../cab/cve-2014-9556-qtm-infinite-loop.cab", "../cab/lzx-premature-matches.cab"}) {
        const OpenedFormatReader cab = openCab(enginetest::readFile(enginetest::corpus(name)));
        ASSERT_EQ(cab.status, S_OK) << name;
        const ExtractedByName extracted = extractByName(cab);
        EXPECT_TRUE(extracted.files.empty()) << name;
        EXPECT_EQ(extracted.failures.size(), 1u) << name;
    }
}

TEST(CabReader, ItemsContinuedInAnotherCabinetFail) {
    // Every file of these cabinets goes on in the next one of its set, or
    // began in the one before (libarchive refuses the second pair whole).
    for (const char* part : {"../cab/multi_basic_pt1.cab", "../cab/multi_basic_pt2.cab",
                             "libarchive/test_read_format_cab_multi.p1.cab",
                             "libarchive/test_read_format_cab_multi.p2.cab"}) {
        const OpenedFormatReader cab = openCab(enginetest::readFile(enginetest::corpus(part)));
        ASSERT_EQ(cab.status, S_OK) << part;
        const ExtractedByName extracted = extractByName(cab);
        EXPECT_TRUE(extracted.files.empty()) << part;
        EXPECT_EQ(extracted.failures.size(), cab.reader->items().size()) << part;
        for (const auto& [name, result] : extracted.failures) {
            EXPECT_EQ(result, engine::kUnavailable) << part << " " << name;
        }
    }
}

TEST(CabReader, AFileContinuedInTheNextCabinetFailsAlone) {
    // The last file record of a one-folder cabinet says its file goes on in
    // the next cabinet (folder index 0xFFFE): that item is unavailable here,
    // the ones before it read.
    const std::map<std::string, Bytes> files = smallTexts(3);
    Bytes cabinet = gcabCabinet(files, true);
    std::size_t record = le32(cabinet.data() + 16);
    for (int i = 0; i < 2; ++i) {
        record = static_cast<std::size_t>(std::find(cabinet.begin() + static_cast<std::ptrdiff_t>(record + 16),
                                                    cabinet.end(), 0) - cabinet.begin()) + 1;
    }
    put16le(cabinet, record + 8, 0xFFFE);
    const OpenedFormatReader cab = openCab(cabinet);
    ASSERT_EQ(cab.status, S_OK);
    const ExtractedByName extracted = extractByName(cab);
    EXPECT_EQ(extracted.files.size(), 2u);
    EXPECT_EQ(extracted.failures, (std::map<std::string, Int32>{{"dir2/f0002.txt", engine::kUnavailable}}));
}

// ---- Streams ----------------------------------------------------------

TEST(CabReader, AFailingOutputEndsTheItemWithItsStatus) {
    const OpenedFormatReader cab = openCab(gcabCabinet(smallTexts(3), true));
    ASSERT_EQ(cab.status, S_OK);
    const std::unique_ptr<ItemDecoder> decoder = cab.reader->newDecoder(*cab.stream.get());
    ComPtr<CollectingOutStream> out(new CollectingOutStream);
    out->behaviour.status = E_ABORT;
    PasswordRequest password(nullptr);
    const ItemOutcome outcome = decoder->decode(1, out.get(), password);
    EXPECT_EQ(outcome.failure(), E_ABORT);
    EXPECT_NE(outcome.result(), engine::kOK);
    // The next item still reads.
    EXPECT_EQ(decode(*decoder, 2).outcome.result(), engine::kOK);
}

TEST(CabReader, AFailingInputIsReturnedAsItIs) {
    const Bytes cabinet = gcabCabinet(smallTexts(3), true);
    const OpenedFormatReader cab = openCab(cabinet);
    ASSERT_EQ(cab.status, S_OK);
    cab.stream->failReadsWith(E_OUTOFMEMORY, 0);
    const std::unique_ptr<ItemDecoder> decoder = cab.reader->newDecoder(*cab.stream.get());
    EXPECT_EQ(decode(*decoder, 0).outcome.failure(), E_OUTOFMEMORY);
    EXPECT_FALSE(decoder->reusable());

    ComPtr<MemoryInStream> failing(new MemoryInStream(cabinet));
    failing->failReadsWith(STG_E_INVALIDFUNCTION, 0);
    EXPECT_EQ(OpenedFormatReader(makeCabReader(), failing).status, STG_E_INVALIDFUNCTION);
}

TEST(CabReader, TestModeDecodesWithoutOutput) {
    const OpenedFormatReader cab = openCab(enginetest::readFile(cabFixture("mszip_lzx_qtm.cab")));
    ASSERT_EQ(cab.status, S_OK);
    const std::unique_ptr<ItemDecoder> decoder = cab.reader->newDecoder(*cab.stream.get());
    PasswordRequest password(nullptr);
    for (UInt32 i = 0; i < 3; ++i) {
        EXPECT_EQ(decoder->decode(i, nullptr, password).result(), engine::kOK);
    }
}

// ---- Solid folders ----------------------------------------------------

TEST(CabReader, ItemsInOrderGoOnThroughTheFolder) {
    const std::map<std::string, Bytes> files = smallTexts(400);
    const Bytes cabinet = gcabCabinet(files, true);
    const OpenedFormatReader cab = openCab(cabinet);
    ASSERT_EQ(cab.status, S_OK);
    // The last item alone: its folder decoded from the start.
    UInt64 before = cab.stream->bytesRead();
    EXPECT_EQ(decode(cab, 399).outcome.result(), engine::kOK);
    const UInt64 lastAlone = cab.stream->bytesRead() - before;
    before = cab.stream->bytesRead();
    const ExtractedByName extracted = extractByName(cab);
    const UInt64 everyItem = cab.stream->bytesRead() - before;
    EXPECT_EQ(extracted.files, files);
    // Each item picks up where the one before it ended: all of them cost
    // what the last one alone does, not a folder's start per item.
    EXPECT_LE(everyItem, lastAlone + lastAlone / 10) << "every item " << everyItem << ", last alone " << lastAlone;
}

TEST(CabReader, ItemsInAnyOrderAndSideBySideDecodersAgree) {
    const std::map<std::string, Bytes> files = smallTexts(30);
    const OpenedFormatReader cab = openCab(gcabCabinet(files, true));
    ASSERT_EQ(cab.status, S_OK);
    const std::vector<Item>& items = cab.reader->items();
    const std::unique_ptr<ItemDecoder> backwards = cab.reader->newDecoder(*cab.stream.get());
    const std::unique_ptr<ItemDecoder> forwards = cab.reader->newDecoder(*cab.stream.get());
    for (UInt32 i = 0; i < items.size(); ++i) {
        const UInt32 back = static_cast<UInt32>(items.size()) - 1 - i;
        const Decoded late = decode(*backwards, back);
        const Decoded early = decode(*forwards, i);
        ASSERT_EQ(late.outcome.result(), engine::kOK);
        ASSERT_EQ(early.outcome.result(), engine::kOK);
        EXPECT_EQ(late.data, files.at(utf8(*items[back].path)));
        EXPECT_EQ(early.data, files.at(utf8(*items[i].path)));
    }
}

}  // namespace
}  // namespace enginelib
