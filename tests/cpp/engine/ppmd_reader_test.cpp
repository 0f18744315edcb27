// The .pmd reader through the FormatReader interface: the fixtures in
// tests/data/ppmd (written by the tests' encoder; README there), streams
// made at test time, other variants, and damaged or cut streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "enginelib/formats/ppmd/ppmd_reader.h"
#include "platform/utf.h"
#include "ppmd_encoder.h"
#include "reader_harness.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::decode;
namespace fs = std::filesystem;

const fs::path kDataDir = TOBRIN_PPMD_DATA_DIR;

Bytes readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Bytes sampleText() {
    std::string out;
    for (int i = 0; i < 2000; ++i) {
        out += "record " + std::to_string(i * 31 % 500) + " of a stream that PPMd reads\n";
    }
    return Bytes(out.begin(), out.end());
}

UInt64 ticks(const FILETIME& time) { return (UInt64{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

struct Fixture {
    const char* file;
    const char* name;
    const char* contents;  // a file of tests/data/ppmd, or "" for none
    UInt32 attrib;
};

TEST(PpmdReader, ReadsTheFixtures) {
    const Fixture fixtures[] = {
        {"hello.pmd", "hello.txt", "hello.txt", 0x20},
        // A mode as the Unix archiver stores it (regular, 0644), in the
        // engine's Unix extension of the attributes.
        {"hello_o2_1mb.pmd", "hello-o2.txt", "hello.txt", 0x81A48000},
        {"empty_o16_256mb.pmd", "empty", "", 0x20},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.file);
        OpenedFormatReader opened(makePpmdReader(), readFile(kDataDir / fixture.file));
        ASSERT_EQ(opened.status, S_OK);
        ASSERT_EQ(opened.items().size(), 1u);
        const Item& item = opened.items()[0];
        EXPECT_EQ(item.path, platform::fromUtf8(fixture.name));
        EXPECT_FALSE(item.failure.has_value());
        EXPECT_EQ(item.attrib, fixture.attrib);
        ASSERT_TRUE(item.mTime.has_value());
        EXPECT_EQ(ticks(*item.mTime), 133594724960000000u);  // 2024-05-06 12:34:56
        const Decoded decoded = decode(opened, 0);
        EXPECT_TRUE(decoded.outcome.isOk());
        const Bytes expected = *fixture.contents != 0 ? readFile(kDataDir / fixture.contents) : Bytes{};
        EXPECT_TRUE(decoded.data == expected);
    }
}

TEST(PpmdReader, RoundTripsStreamsOfEveryOrderAndSeveralMemories) {
    const Bytes text = sampleText();
    for (int order = 2; order <= 16; ++order) {
        for (const int memory : {1, 3, 32}) {
            test_support::PmdHeader header;
            header.order = order;
            header.memoryMiB = memory;
            header.name = "o" + std::to_string(order);
            OpenedFormatReader opened(makePpmdReader(), test_support::pmdFile(text, header));
            ASSERT_EQ(opened.status, S_OK);
            const Decoded decoded = decode(opened, 0);
            EXPECT_TRUE(decoded.outcome.isOk()) << order << " " << memory;
            EXPECT_TRUE(decoded.data == text) << order << " " << memory;
        }
    }
}

TEST(PpmdReader, ExtractsThroughTheArchiveObject) {
    const Bytes text = sampleText();
    OpenedFormatReader opened(makePpmdReader(), test_support::pmdFile(text, {}));
    ASSERT_EQ(opened.status, S_OK);
    const enginetest::Extracted extracted = enginetest::extract(opened, {0});
    EXPECT_EQ(extracted.results.at(0), engine::kOK);
    EXPECT_TRUE(extracted.data.at(0) == text);
}

// Variants other than H, and an order the archiver never writes, are
// listed with their name but not decoded.
TEST(PpmdReader, OtherVariantsAreUnsupportedMethods) {
    struct Case {
        const char* what;
        Bytes file;
    };
    test_support::PmdHeader orderOne;
    orderOne.order = 1;
    test_support::PmdHeader variantG;
    variantG.variant = 'G';
    const Case cases[] = {
        {"variant I fixture", readFile(kDataDir / "variant_i.pmd")},
        {"variant G", test_support::pmdFile(sampleText(), variantG)},
        {"order 1", test_support::pmdFile({}, orderOne)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedFormatReader opened(makePpmdReader(), c.file);
        ASSERT_EQ(opened.status, S_OK);
        ASSERT_EQ(opened.items().size(), 1u);
        EXPECT_EQ(opened.items()[0].failure, engine::kUnsupportedMethod);
        EXPECT_TRUE(opened.items()[0].path.has_value());
    }
    OpenedFormatReader variantI(makePpmdReader(), readFile(kDataDir / "variant_i.pmd"));
    EXPECT_EQ(variantI.items()[0].path, platform::fromUtf8("variant-i.txt"));
}

TEST(PpmdReader, RefusesWhatIsNoPmdHeader) {
    const Bytes good = readFile(kDataDir / "hello.pmd");
    Bytes badSignature = good;
    badSignature[3] ^= 0x01;
    Bytes nameBeyondEnd(good.begin(), good.begin() + 20);  // the name is 9 bytes from 16
    const Bytes tooShort(good.begin(), good.begin() + 15);
    for (const Bytes& file : {badSignature, nameBeyondEnd, tooShort, Bytes{}}) {
        OpenedFormatReader opened(makePpmdReader(), file);
        EXPECT_EQ(opened.status, S_FALSE);
    }
}

// The data ends before its end marker: the item fails, whatever it gave.
TEST(PpmdReader, CutStreamsFail) {
    test_support::PmdHeader header;
    header.name = "cut";
    const Bytes file = test_support::pmdFile(sampleText(), header);
    const std::size_t dataStart = 16 + header.name.size();
    for (std::size_t size = dataStart; size < file.size(); size += 1 + size / 16) {
        OpenedFormatReader opened(makePpmdReader(), Bytes(file.begin(), file.begin() + static_cast<long>(size)));
        ASSERT_EQ(opened.status, S_OK);
        EXPECT_EQ(decode(opened, 0).outcome.result(), engine::kDataError) << size;
    }
}

// The format has no checksum: a damaged stream may still reach an end
// marker. Whatever comes out, decoding ends within the input, with a
// result; garbage after the header fails (an end marker it may hold is
// not where the data ends).
TEST(PpmdReader, DamagedStreamsEndWithAResult) {
    test_support::PmdHeader header;
    header.memoryMiB = 1;
    const Bytes file = test_support::pmdFile(sampleText(), header);
    const std::size_t dataStart = 16 + header.name.size();
    for (std::size_t at = dataStart; at < file.size(); at += 7) {
        Bytes damaged = file;
        damaged[at] ^= 0x5A;
        OpenedFormatReader opened(makePpmdReader(), damaged);
        ASSERT_EQ(opened.status, S_OK);
        const Int32 result = decode(opened, 0).outcome.result();
        EXPECT_TRUE(result == engine::kOK || result == engine::kDataError) << at;
    }
    Bytes garbage = test_support::pmdHeader(header);
    for (int i = 0; i < 4000; ++i) {
        garbage.push_back(static_cast<Byte>(i * 151 + (i >> 3)));
    }
    OpenedFormatReader opened(makePpmdReader(), garbage);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(decode(opened, 0).outcome.result(), engine::kDataError);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The archiver writes several files one after another and keeps no sizes:
// each header found after a file's data starts the next item, whose data
// reads on its own, in any order.
TEST(PpmdReader, ListsEveryFileOfTheArchive) {
    const Bytes text = sampleText();
    test_support::PmdHeader first;
    first.name = "first.txt";
    test_support::PmdHeader empty;
    empty.name = "empty";
    empty.order = 4;
    const Bytes hello = readFile(kDataDir / "hello.pmd");
    const Bytes archive = joined({test_support::pmdFile(text, first), test_support::pmdFile({}, empty), hello});
    OpenedFormatReader opened(makePpmdReader(), archive);
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 3u);
    const std::vector<std::string> names{"first.txt", "empty", "hello.txt"};
    const std::vector<Bytes> contents{text, {}, readFile(kDataDir / "hello.txt")};
    for (UInt32 index : {2u, 0u, 1u}) {
        EXPECT_EQ(opened.items()[index].path, platform::fromUtf8(names[index]));
        const Decoded decoded = decode(opened, index);
        EXPECT_TRUE(decoded.outcome.isOk()) << index;
        EXPECT_TRUE(decoded.data == contents[index]) << index;
    }
    const enginetest::Extracted extracted = enginetest::extract(opened, {0, 1, 2});
    for (UInt32 index = 0; index < 3; ++index) {
        EXPECT_EQ(extracted.results.at(index), engine::kOK) << index;
        EXPECT_TRUE(extracted.data.at(index) == contents[index]) << index;
    }
}

// What follows a file's end marker: the next file's header, or damage.
TEST(PpmdReader, WhatFollowsTheEndMarker) {
    const Bytes text = sampleText();
    const Bytes file = test_support::pmdFile(text, {});
    const Bytes hello = readFile(kDataDir / "hello.pmd");
    Bytes cutBeforeNext(file.begin(), file.end() - 2);
    Bytes controlInName = hello;
    controlInName[16] = 0x01;  // a name the archiver never writes: no header
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t items;
        Int32 firstResult;
    };
    const Case cases[] = {
        {"a stray byte", joined({file, Bytes{0x00}}), 1, engine::kDataError},
        {"a file cut short before the next", joined({cutBeforeNext, hello}), 2, engine::kDataError},
        {"a header the archiver would not write", joined({file, controlInName}), 1, engine::kDataError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedFormatReader opened(makePpmdReader(), c.bytes);
        ASSERT_EQ(opened.status, S_OK);
        ASSERT_EQ(opened.items().size(), c.items);
        EXPECT_EQ(decode(opened, 0).outcome.result(), c.firstResult);
        if (c.items == 2) {
            const Decoded next = decode(opened, 1);
            EXPECT_TRUE(next.outcome.isOk());
            EXPECT_TRUE(next.data == readFile(kDataDir / "hello.txt"));
        }
    }
}

}  // namespace
}  // namespace enginelib
