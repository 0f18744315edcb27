// The UDF reader over the committed images (written by tests/python's UDF
// writer: a revision 1.02 volume of file entries, a 2.50 one with a
// metadata partition and extended file entries), over every empty volume
// mkudffs formats, and over damaged copies of both.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/udf/udf_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::itemsByPath;
using enginetest::pathOf;
using enginetest::quoted;
using enginetest::readFile;
using enginetest::run;
using enginetest::TempDir;

// Opens UDF images and checks the items and data they give. Two committed images are compared with
// contents rebuilt in the test, and volumes freshly formatted by mkudffs must open and list as
// empty. Damaged copies of the committed images may fail, but just in the permitted ways. openUdf
// gives the reader no fallback, so in the tests that use it a result comes from the UDF code
// alone; the last test passes a fallback to see it asked.
const std::string kDataDir = TOBRIN_UDF_DATA_DIR;
const char* const kFixtures[] = {"rev102_512.udf", "rev250_metadata_512.udf"};

OpenedFormatReader openUdf(Bytes image) { return OpenedFormatReader(makeUdfReader(nullptr), std::move(image)); }

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

Bytes repeated(const std::string& value, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += value;
    }
    return text(all);
}

TEST(UdfReader, ReadsEveryKindOfEntryOfTheCommittedImages) {
    Bytes fragmented;
    // 24 rounds of 256 bytes make 6144 bytes, twelve sectors of 512.
    for (int round = 0; round < 24; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            fragmented.push_back(static_cast<Byte>(byte));
        }
    }
    // Keys are UTF-8 paths as pathOf gives them. "hard" and "hello.txt" hold the same text, and
    // "empty" must still be decoded, to no bytes.
    const std::map<std::string, Bytes> files{
        {"hello.txt", text("hello udf\n")},
        {"hard", text("hello udf\n")},
        {"empty", {}},
        {"sub/inner.txt", repeated("inner\n", 300)},
        {"sub/deeper/frag.bin", fragmented},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", text("non-ascii\n")},
        {"small-embedded", text("tiny")},
    };
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        const OpenedFormatReader opened = openUdf(readFile(kDataDir + "/" + fixture));
        ASSERT_EQ(opened.status, S_OK);
        const auto byPath = itemsByPath(opened);
        for (const char* folder : {"sub", "sub/deeper", "empty dir"}) {
            ASSERT_EQ(byPath.count(folder), 1u) << folder;
            EXPECT_TRUE(byPath.at(folder)->isDir);
        }
        EXPECT_EQ(byPath.at("link")->linkTarget, std::optional<std::string>("hello.txt"));
        // The target is kept as stored: the ".." is not resolved.
        EXPECT_EQ(byPath.at("abs-link")->linkTarget, std::optional<std::string>("/sub/../sub/inner.txt"));
        // A link's size is the length of its target, and "hello.txt" has nine characters.
        EXPECT_EQ(byPath.at("link")->size, std::optional<UInt64>(9));
        // Seven files, three folders and two links make twelve items, so an unexpected extra entry
        // fails here.
        EXPECT_EQ(opened.items().size(), files.size() + 5);
        std::map<std::string, Bytes> read;
        for (const auto& [index, result] : enginetest::decodeAll(opened)) {
            const Item& item = opened.items()[index];
            EXPECT_TRUE(result.outcome.isOk()) << pathOf(item);
            EXPECT_TRUE(item.isRegularFile);
            EXPECT_TRUE(item.mTime.has_value());
            EXPECT_EQ(item.size, std::optional<UInt64>(result.data.size()));
            read[pathOf(item)] = result.data;
        }
        // Comparing whole maps catches a file that is missing as well as one that should not be
        // there.
        EXPECT_EQ(read, files);
    }
}

// mkudffs formats each revision in each sector size for hard disks; write-
// once media keep a virtual allocation table (and from 2.50, on BD-R, a
// metadata partition over it), rewritable media a sparing table.
TEST(UdfReader, OpensEveryEmptyVolumeMkudffsFormats) {
    const TempDir dir;
    const auto image = dir.path() / "empty.udf";
    std::vector<std::string> options;
    for (const char* revision : {"0x0102", "0x0150", "0x0200", "0x0201"}) {
        for (const char* blockSize : {"512", "2048", "4096"}) {
            options.push_back("--media-type=hd --blocksize=" + std::string(blockSize) + " --udfrev=" + revision);
        }
    }
    for (const char* revision : {"0x0150", "0x0201"}) {
        options.push_back("--media-type=cdrw --udfrev=" + std::string(revision));
    }
    for (const char* revision : {"0x0150", "0x0201", "0x0250", "0x0260"}) {
        options.push_back("--media-type=cdr --udfrev=" + std::string(revision));
        options.push_back("--media-type=dvdr --udfrev=" + std::string(revision));
    }
    for (const char* revision : {"0x0250", "0x0260"}) {
        options.push_back("--media-type=bdr --udfrev=" + std::string(revision));
    }
    options.push_back("--media-type=dvdrw");
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        // Each volume starts from no file, so nothing of the one formatted before can remain in
        // it.
        std::filesystem::remove(image);
        run("mkudffs " + option + " " + quoted(image) + " 30000 >/dev/null 2>&1");
        const OpenedFormatReader opened = openUdf(readFile(image));
        EXPECT_EQ(opened.status, S_OK);
        // A 1.50 sparable volume keeps its defect list as a file of the root.
        for (const Item& item : opened.items()) {
            // An empty volume normally lists nothing and skips this loop; the name is the one item
            // allowed.
            EXPECT_EQ(pathOf(item), "Non-Allocatable Space");
        }
    }
}

TEST(UdfReader, DamageFailsTheOpenOrItemsNeverMore) {
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        const Bytes image = readFile(kDataDir + "/" + fixture);
        // Cut short anywhere, or one byte changed anywhere: an open that
        // fails or items that fail, never a crash or a hang.
        for (std::size_t size = 0; size < image.size(); size += 997) {
            const OpenedFormatReader opened = openUdf(Bytes(image.begin(), image.begin() + size));
            if (opened.status == S_OK) {
                // The outcomes are ignored on purpose, since items may fail; what counts is that
                // decoding returns.
                enginetest::decodeAll(opened);
            } else {
                EXPECT_EQ(opened.status, S_FALSE);
            }
        }
        for (std::size_t at = 0; at < image.size(); at += 61) {
            Bytes changed = image;
            // XOR with a mask that is not zero changes the byte whatever it held. The copy is made
            // anew each round, so an image carries one damaged byte at a time.
            changed[at] ^= 0xA5;
            const OpenedFormatReader opened = openUdf(changed);
            if (opened.status == S_OK) {
                enginetest::decodeAll(opened);
            } else {
                EXPECT_EQ(opened.status, S_FALSE);
            }
        }
    }
}

TEST(UdfReader, AnchorAtTheEndServesWhenTheFirstIsDamaged) {
    Bytes image = readFile(kDataDir + "/rev102_512.udf");
    // Sector 256 holds the first anchor, so this is byte 131076.
    image[256 * 512 + 4] ^= 1;  // the tag's checksum
    const OpenedFormatReader opened = openUdf(image);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(itemsByPath(opened).count("sub/inner.txt"), 1u);
    // The first anchor is still damaged, so spoiling the one in the last sector leaves none to
    // start from.
    image[image.size() - 512 + 4] ^= 1;
    EXPECT_EQ(openUdf(image).status, S_FALSE);
}

TEST(UdfReader, ADiscWithoutAReadableUdfTreeGoesToTheFallback) {
    // 614400 zero bytes reach past sector 256 even with 2048-byte sectors, so the anchor's place
    // can be read but holds no anchor.
    const Bytes notUdf(300 * 2048, 0);
    bool asked = false;
    OpenedFormatReader opened(makeUdfReader([&asked]() -> std::unique_ptr<FormatReader> {
                                  asked = true;
                                  return nullptr;
                              }),
                              notUdf);
    // The fallback has no reader to offer, so the open ends as not recognised; asked shows that it
    // was consulted first.
    EXPECT_EQ(opened.status, S_FALSE);
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace enginelib
