// The WIM reader over images wimcapture writes at test time, with every
// compression it reads, solid or not, one image or several, checked
// against wimlib-imagex's own extraction; and over images damaged by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/wim/lzx_decoder.h"
#include "enginelib/formats/wim/match_copy.h"
#include "enginelib/formats/wim/wim_reader.h"
#include "enginelib/formats/wim/xpress_decoder.h"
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
using enginetest::writeFile;

// Takes the image by value: a caller that passes a variable keeps its own copy to damage again,
// while a temporary is moved in.
OpenedFormatReader openWim(Bytes image) { return OpenedFormatReader(makeWimReader(), std::move(image)); }

// Bytes that compress somewhat, with x86 call opcodes among them.
Bytes textLike(std::size_t size, unsigned seed) {
    // The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
    // run.
    std::mt19937 random(seed);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // About one byte in four is random and the rest follow a cycle of ten characters. At i =
        // 18 the index is 8, which picks the 0xE8 call opcode; the space after it also ends the
        // hex escape.
        data[i] = (random() % 4 == 0) ? static_cast<Byte>(random()) : static_cast<Byte>("abcdefgh\xE8 "[i % 10]);
    }
    return data;
}

// Lays out the cases a reader can get wrong: an empty file and an empty folder, nesting, data that
// compresses and data that does not, a non-ASCII name, a symbolic link and a hard link. Trees made
// with different seeds differ in big.bin and random.bin alone.
void makeTree(const std::filesystem::path& tree, unsigned seed) {
    std::filesystem::create_directories(tree / "sub" / "deeper");
    std::filesystem::create_directories(tree / "empty dir");
    writeFile(tree / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(tree / "empty", Bytes{});
    writeFile(tree / "sub" / "big.bin", textLike(200000, seed));
    Bytes random(40000);
    std::mt19937 noise(seed);
    for (Byte& byte : random) {
        byte = static_cast<Byte>(noise());
    }
    writeFile(tree / "sub" / "random.bin", random);
    writeFile(tree / "sub" / "deeper" / "caf\xC3\xA9.txt", Bytes{'n', 'o', 'n', '-', 'A', 'S', 'C', 'I', 'I'});
    // The shell changes into the tree first, so the link's target is the bare relative name that
    // the tests expect back.
    run("cd " + quoted(tree) + " && ln -s hello.txt link && ln hello.txt hard");
}

struct MadeImage {
    Bytes image;
    std::map<std::string, Bytes> files;  // as wimlib-imagex extracts them
};

// The folder must not hold a tree from an earlier call, since ln refuses names that already exist.
// A test that captures twice into one folder has to remove "tree" and "out" in between.
MadeImage capture(const TempDir& dir, const std::string& options) {
    makeTree(dir.path() / "tree", 1);
    const auto image = dir.path() / "image.wim";
    run("wimcapture " + quoted(dir.path() / "tree") + " " + quoted(image) + " " + options + " >/dev/null");
    run("wimlib-imagex extract " + quoted(image) + " 1 --dest-dir=" + quoted(dir.path() / "out") + " >/dev/null");
    std::map<std::string, Bytes> files = enginetest::filesBelow(dir.path() / "out");
    // The symbolic link is dropped because decodedFiles keeps regular files only; its target is
    // checked through linkTarget instead.
    files.erase("link");
    return MadeImage{readFile(image), files};
}

// Returns the regular files whose path starts with the prefix, keyed by the rest of the path: with
// "1/", the item "1/sub/big.bin" becomes "sub/big.bin". The empty default keeps every regular
// file.
std::map<std::string, Bytes> decodedFiles(const OpenedFormatReader& opened, const std::string& prefix = "") {
    std::map<std::string, Bytes> files;
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        const Item& item = opened.items()[index];
        // Checked before the filter, so a failed item outside the prefix, or one that is not a
        // regular file, fails the test too.
        EXPECT_TRUE(result.outcome.isOk()) << pathOf(item);
        const std::string path = pathOf(item);
        if (item.isRegularFile && path.rfind(prefix, 0) == 0) {
            files[path.substr(prefix.size())] = result.data;
        }
    }
    return files;
}

// The first test derives the method it expects from these strings, looking for "lzx" before
// "xpress". A row that mixed the two would be expected to report LZX for its file data.
const char* const kLayouts[] = {
    "--compress=none",
    "--compress=xpress",
    "--compress=lzx",
    "--compress=xpress --chunk-size=4096",
    "--compress=xpress --chunk-size=65536",
    "--compress=lzx --chunk-size=65536",
    "--compress=lzx --chunk-size=1048576",
    "--compress=xpress --solid --solid-compress=xpress",
    "--compress=lzx --solid --solid-compress=lzx --solid-chunk-size=131072",
};

TEST(WimReader, ReadsWhatWimcaptureWroteAsWimlibExtractsIt) {
    for (const std::string options : kLayouts) {
        SCOPED_TRACE("wimcapture " + options);
        // A new folder per layout, so capture starts from an empty one each time.
        const TempDir dir;
        const MadeImage made = capture(dir, options);
        const OpenedFormatReader opened = openWim(made.image);
        ASSERT_EQ(opened.status, S_OK);
        // With a single image the paths start at the tree itself, without the "1/" that an image
        // index adds when there are several.
        const auto byPath = itemsByPath(opened);
        for (const char* folder : {"sub", "sub/deeper", "empty dir"}) {
            ASSERT_EQ(byPath.count(folder), 1u) << folder;
            EXPECT_TRUE(byPath.at(folder)->isDir);
        }
        ASSERT_EQ(byPath.count("link"), 1u);
        EXPECT_EQ(byPath.at("link")->linkTarget, std::optional<std::string>("hello.txt"));
        EXPECT_EQ(byPath.at("sub/big.bin")->size, std::optional<UInt64>(200000));
        EXPECT_TRUE(byPath.at("hello.txt")->mTime.has_value());
        const std::string method = options.find("lzx") != std::string::npos      ? "LZX"
                                   : options.find("xpress") != std::string::npos ? "XPRESS"
                                                                                 : "Copy";
        EXPECT_EQ(byPath.at("sub/big.bin")->method, std::optional<std::string>(method));
        const std::map<std::string, Bytes> files = decodedFiles(opened);
        // Comparing whole maps catches missing and surplus files as well as wrong content.
        EXPECT_EQ(files, made.files);
        EXPECT_EQ(files.at("hard"), files.at("hello.txt"));
    }
}

TEST(WimReader, ListsEachImageOfSeveralUnderItsIndex) {
    const TempDir dir;
    makeTree(dir.path() / "one", 1);
    // Another seed gives the second image different file contents under the same names, so data
    // taken from the wrong image would show up in the comparison.
    makeTree(dir.path() / "two", 2);
    const auto image = dir.path() / "image.wim";
    run("wimcapture " + quoted(dir.path() / "one") + " " + quoted(image) + " --compress=lzx >/dev/null && " +
        "wimappend " + quoted(dir.path() / "two") + " " + quoted(image) + " >/dev/null");
    const OpenedFormatReader opened = openWim(readFile(image));
    ASSERT_EQ(opened.status, S_OK);
    const auto byPath = itemsByPath(opened);
    // Inside this loop the name image hides the path declared above; the next loop needs that path
    // and therefore calls its variable index.
    for (const char* image : {"1", "2"}) {
        ASSERT_EQ(byPath.count(image), 1u);
        EXPECT_TRUE(byPath.at(image)->isDir);
    }
    for (const char* index : {"1", "2"}) {
        SCOPED_TRACE(index);
        run("wimlib-imagex extract " + quoted(image) + " " + index + " --dest-dir=" +
            quoted(dir.path() / ("out" + std::string(index))) + " >/dev/null");
        std::map<std::string, Bytes> expected = enginetest::filesBelow(dir.path() / ("out" + std::string(index)));
        expected.erase("link");
        EXPECT_EQ(decodedFiles(opened, std::string(index) + "/"), expected);
    }
}

TEST(WimReader, LzmsIsAnUnsupportedMethodNotDamage) {
    const TempDir dir;
    makeTree(dir.path() / "tree", 3);
    const auto image = dir.path() / "image.wim";
    // Metadata in XPRESS, the files' data in an LZMS solid resource.
    run("wimcapture " + quoted(dir.path() / "tree") + " " + quoted(image) +
        " --compress=xpress --solid --solid-compress=lzms >/dev/null");
    const OpenedFormatReader opened = openWim(readFile(image));
    ASSERT_EQ(opened.status, S_OK);
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        const Item& item = opened.items()[index];
        // Folders and empty files have no data to decompress, so they need not report the method.
        if (item.size.value_or(0) > 0) {
            EXPECT_EQ(result.outcome.result(), engine::kUnsupportedMethod) << pathOf(item);
        }
    }
}

TEST(WimReader, ASplitImageMarksTheDataOfItsOtherPartsUnavailable) {
    const TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree");
    std::mt19937 random(9);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        // Three files of 600,000 random bytes cannot share data or shrink. The split size is 1
        // MiB, or 1,048,576 bytes, which has room for one of them but not for two (1,200,000), so
        // the first part holds one file's data and two are unavailable.
        Bytes data(600000);
        for (Byte& byte : data) {
            byte = static_cast<Byte>(random());
        }
        writeFile(dir.path() / "tree" / name, data);
    }
    const auto image = dir.path() / "image.wim";
    run("wimcapture " + quoted(dir.path() / "tree") + " " + quoted(image) + " --compress=none >/dev/null && " +
        "wimsplit " + quoted(image) + " " + quoted(dir.path() / "split.swm") + " 1 >/dev/null");
    const OpenedFormatReader opened = openWim(readFile(dir.path() / "split.swm"));
    ASSERT_EQ(opened.status, S_OK);
    // The first part carries the metadata for the whole image, so all three files are listed even
    // though two have their data elsewhere.
    ASSERT_EQ(opened.items().size(), 3u);
    std::size_t unavailable = 0;
    for (const Item& item : opened.items()) {
        unavailable += item.failure == std::optional<Int32>(engine::kUnavailable) ? 1 : 0;
    }
    EXPECT_EQ(unavailable, 2u);
    // The absent data is reported through the item's failure; none of the results decodeAll
    // returns may be an error.
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        EXPECT_TRUE(result.outcome.isOk()) << pathOf(opened.items()[index]);
    }
}

// Where the resource table lies, and the entry of the blob whose data holds `content`.
struct TableLayout {
    UInt64 offset = 0;
    UInt64 size = 0;
};
// Reads the table's place from the WIM header, which must be present in full. The size takes seven
// bytes at 48, because the eighth holds flags; the offset is the 64-bit value at 56.
TableLayout tableOf(const Bytes& image) {
    return TableLayout{le64(image.data() + 56), littleEndian(image.data() + 48, 7)};
}

TEST(WimReader, DamageFailsTheItemOrTheOpenNeverMore) {
    const TempDir dir;
    for (const std::string options : {"--compress=none", "--compress=xpress", "--compress=lzx"}) {
        SCOPED_TRACE(options);
        const MadeImage made = capture(dir, options);
        // Clears the way for the next round's capture, which uses the same folder. The image is
        // already in memory.
        std::filesystem::remove_all(dir.path() / "tree");
        std::filesystem::remove_all(dir.path() / "out");
        const TableLayout table = tableOf(made.image);
        {
            SCOPED_TRACE("a byte of big.bin's data changed: that file fails, the rest read");
            Bytes image = made.image;
            // The largest resource that is not metadata is big.bin's.
            UInt64 bigAt = 0;
            UInt64 bigSize = 0;
            // Table entries are 50 bytes long: stored size in bytes 0 to 6, flags in byte 7,
            // offset at 8 and original size at 16. Flag 2 marks metadata. Some 50,000 of big.bin's
            // 200,000 bytes are random and cannot be squeezed out, so even compressed it stays
            // larger than random.bin with its 40,000.
            for (UInt64 at = table.offset; at < table.offset + table.size; at += 50) {
                const UInt64 stored = littleEndian(image.data() + at, 7);
                if ((image[at + 7] & 2) == 0 && stored > bigSize) {
                    bigSize = stored;
                    bigAt = le64(image.data() + at + 8);
                }
            }
            // XOR with a nonzero value is certain to change the byte. The middle of the resource
            // lies in file data, well clear of the chunk table that starts a compressed one.
            image[bigAt + bigSize / 2] ^= 0x55;
            const OpenedFormatReader opened = openWim(image);
            ASSERT_EQ(opened.status, S_OK);
            for (const auto& [index, result] : enginetest::decodeAll(opened)) {
                const bool isBig = pathOf(opened.items()[index]) == "sub/big.bin";
                if (isBig) {
                    // Changed compressed data may stop the decoder or merely decode to wrong bytes
                    // that the hash then catches, so either error is right.
                    EXPECT_TRUE(result.outcome.result() == engine::kCRCError ||
                                result.outcome.result() == engine::kDataError);
                } else {
                    EXPECT_EQ(result.outcome.result(), engine::kOK) << pathOf(opened.items()[index]);
                }
            }
        }
        {
            SCOPED_TRACE("every resource moved past the end, or its size forged: items fail, none crash");
            // Four values in three fields make twelve forged images per method. They cover
            // nothing, a single byte, a number far beyond the file (2^40 - 1) and the file's last
            // byte.
            for (const UInt64 forged : {UInt64{0}, UInt64{1}, UInt64{0xFFFFFFFFFFull}, made.image.size() - 1}) {
                for (std::size_t field : {0u, 8u, 16u}) {
                    Bytes image = made.image;
                    for (UInt64 at = table.offset; at < table.offset + table.size; at += 50) {
                        // Metadata entries are left alone so that the image still opens and the
                        // damage reaches the items.
                        if ((image[at + 7] & 2) == 0) {
                            // The stored size is seven bytes wide; writing an eighth would
                            // overwrite the flags.
                            for (int byte = 0; byte < (field == 0 ? 7 : 8); ++byte) {
                                image[at + field + byte] = static_cast<Byte>(forged >> (8 * byte));
                            }
                        }
                    }
                    const OpenedFormatReader opened = openWim(image);
                    ASSERT_EQ(opened.status, S_OK);
                    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
                        const Item& item = opened.items()[index];
                        if (item.size.value_or(0) > 0) {
                            EXPECT_NE(result.outcome.result(), engine::kOK) << pathOf(item);
                        }
                    }
                }
            }
        }
        {
            SCOPED_TRACE("the table itself past the end: not opened");
            Bytes image = made.image;
            // Replaces the low half of the 64-bit offset; the high half is already zero in a file
            // this small. The table then starts exactly one byte after the last.
            testsupport::put32le(image, 56, static_cast<UInt32>(image.size()));
            EXPECT_EQ(openWim(image).status, S_FALSE);
        }
        {
            SCOPED_TRACE("cut short anywhere: an open failure or items that fail, never a crash");
            // Starts with an empty image and cuts every 997 bytes, a step that does not line up
            // with 50-byte entries or 8-byte alignment, so the cuts fall at varied places inside
            // the structures.
            for (std::size_t size = 0; size < made.image.size(); size += 997) {
                const OpenedFormatReader opened = openWim(Bytes(made.image.begin(), made.image.begin() + size));
                if (opened.status == S_OK) {
                    // The results are ignored on purpose: items may decode or fail, and what
                    // matters is that decoding returns.
                    enginetest::decodeAll(opened);
                } else {
                    EXPECT_EQ(opened.status, S_FALSE);
                }
            }
        }
    }
}

TEST(WimReader, AFolderThatHoldsItsOwnParentIsCut) {
    const TempDir dir;
    const MadeImage made = capture(dir, "--compress=none");
    Bytes image = made.image;
    // The metadata is stored as it is: point sub's entries at the root's.
    const Bytes name{'s', 0, 'u', 0, 'b', 0, 0, 0};
    // The name is searched as UTF-16LE with its terminating zero, so a longer name that begins
    // with "sub" does not match.
    const auto found = std::search(image.begin(), image.end(), name.begin(), name.end());
    ASSERT_NE(found, image.end());
    // The name starts 102 bytes into a directory entry, so stepping back gives the entry's start.
    // The next line confirms the guess by testing the directory attribute, 0x10, at offset 8.
    const std::size_t dentry = static_cast<std::size_t>(found - image.begin()) - 102;
    ASSERT_EQ(le32(image.data() + dentry + 8) & 0x10, 0x10u);
    // Find the root: the first entry of the metadata, whose children offset we borrow.
    const TableLayout table = tableOf(image);
    UInt64 metadataAt = 0;
    for (UInt64 at = table.offset; at < table.offset + table.size; at += 50) {
        if (image[at + 7] & 2) {
            metadataAt = le64(image.data() + at + 8);
        }
    }
    const UInt32 security = le32(image.data() + metadataAt);
    // The root entry follows the security data, whose length is the first field of the metadata.
    // The length counts as at least 8 and is rounded up to a multiple of 8: 0 gives 8, and 20
    // gives 24.
    const UInt64 root = metadataAt + ((std::max<UInt32>(security, 8) + 7) & ~7u);
    // Offset 16 holds the position of an entry's children. With the root's value there, sub lists
    // the root's children, itself among them, and the tree has no end.
    for (int byte = 0; byte < 8; ++byte) {
        image[dentry + 16 + byte] = image[root + 16 + byte];
    }
    // The metadata no longer matches its hash: it must not be listed as good.
    EXPECT_EQ(openWim(image).status, S_FALSE);
}

TEST(WimDecoders, GarbageNeverReadsOutOfBounds) {
    std::mt19937 random(7);
    // The extra kMatchSlack bytes lie beyond the largest output size requested below, 32768.
    Bytes out(32768 + wim::kMatchSlack);
    wim::XpressDecoder xpress;
    std::optional<wim::LzxDecoder> lzx = wim::LzxDecoder::forChunkSize(32768);
    ASSERT_TRUE(lzx.has_value());
    for (int round = 0; round < 2000; ++round) {
        Bytes input(random() % 600);
        for (Byte& byte : input) {
            // Even rounds use any byte value, odd rounds only 0 to 2, which gives input made
            // mostly of zero bits. The length runs from 0 to 599, so empty input occurs as well.
            byte = static_cast<Byte>(random() % (round % 2 == 0 ? 256 : 3));
        }
        // The return values do not matter here; a crash or a sanitizer report is what would fail
        // the loop. Both decoders are reused across rounds, so whatever state bad input leaves
        // behind is exercised too.
        xpress.decode(input.data(), input.size(), out.data(), 1 + random() % 32768);
        lzx->decode(input.data(), input.size(), out.data(), 1 + random() % 32768);
    }
    EXPECT_FALSE(wim::LzxDecoder::forChunkSize(3000).has_value());
    // Ten bytes cannot hold the 256-byte table of code lengths that XPRESS data starts with, so
    // decoding must report failure.
    EXPECT_FALSE(xpress.decode(out.data(), 10, out.data(), 100));
}

}  // namespace
}  // namespace enginelib
