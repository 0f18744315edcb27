// The CramFS reader over images that mkfs.cramfs writes at test time, in
// both byte orders and several block sizes, checked against fsck.cramfs's
// own extraction; and over images damaged by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/cramfs/cramfs_reader.h"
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

OpenedFormatReader openCramfs(Bytes image) { return OpenedFormatReader(makeCramfsReader(), std::move(image)); }

// A tree with every kind of entry CramFS keeps.
void makeTree(const std::filesystem::path& tree) {
    // The folder chain is nested two deep so that paths with more than one separator get checked,
    // and "empty dir" has no entries and a space in its name. The parents must exist before the
    // files below are written into them.
    std::filesystem::create_directories(tree / "sub" / "deeper");
    std::filesystem::create_directories(tree / "empty dir");
    writeFile(tree / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(tree / "empty", Bytes{});
    // At 70000 bytes the file spans several blocks: 18 of 4096 bytes, or 5 of 16384, the last one
    // partly filled in both cases.
    Bytes big(70000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The shift binds tighter than the xor, and the cast keeps the low byte. For i = 10, 79190
        // >> 5 is 2474, 2474 ^ 10 is 2464, and the byte stored is 0xA0.
        big[i] = static_cast<Byte>((i * 7919) >> 5 ^ i);  // compresses, a little
    }
    writeFile(tree / "sub" / "big.bin", big);
    writeFile(tree / "sub" / "deeper" / "caf\xC3\xA9.txt", Bytes{'n', 'o', 'n', '-', 'A', 'S', 'C', 'I', 'I'});
    // The cd comes first so that the link's target is stored as the bare "hello.txt" the test
    // compares with. The hard link must give hello.txt's data under a second name, and truncate
    // makes a file of 50000 zero bytes without writing any.
    run("cd " + quoted(tree) + " && ln -s hello.txt link && ln hello.txt hard && truncate -s 50000 sparse && "
        "mkfifo fifo");
}

// Holds the image and its reference contents in memory, so both outlive the temporary files they
// came from.
struct MadeImage {
    Bytes image;
    std::map<std::string, Bytes> files;  // as fsck.cramfs extracts them
};

// Builds the tree inside `dir`, packs it with `options` passed on to mkfs.cramfs as they are, then
// gets the expected files. A directory serves one call, since the names "tree", "image.cramfs" and
// "out" are fixed.
MadeImage makeImage(const TempDir& dir, const std::string& options) {
    makeTree(dir.path() / "tree");
    const auto image = dir.path() / "image.cramfs";
    run("mkfs.cramfs " + options + " " + quoted(dir.path() / "tree") + " " + quoted(image) + " >/dev/null 2>&1");
    // fsck.cramfs must be given the block size the image was made with. Eight characters hold
    // exactly "-b 16384", so a size with more digits would be cut off here.
    const std::size_t blockOption = options.find("-b ");
    const std::string blockSize = blockOption == std::string::npos ? "" : options.substr(blockOption, 8);
    if (options.find("-z") != std::string::npos) {
        // fsck.cramfs does not read images with explicit holes: the tree
        // itself is the reference (its link aside, which it would follow).
        std::map<std::string, Bytes> files = enginetest::filesBelow(dir.path() / "tree");
        files.erase("link");
        return MadeImage{readFile(image), files};
    }
    run("fsck.cramfs " + blockSize + " --extract=" + quoted(dir.path() / "out") + " " + quoted(image) +
        " >/dev/null 2>&1");
    return MadeImage{readFile(image), enginetest::filesBelow(dir.path() / "out")};
}

// Each set of options gets a fresh directory and goes through the same checks: folders and special
// entries first, then the data of all regular files against the reference.
TEST(CramfsReader, ReadsWhatMkfsWroteAsFsckExtractsIt) {
    for (const std::string options : {"", "-N big", "-N little -z", "-b 16384"}) {
        SCOPED_TRACE("mkfs.cramfs " + options);
        const TempDir dir;
        const MadeImage made = makeImage(dir, options);
        const OpenedFormatReader opened = openCramfs(made.image);
        ASSERT_EQ(opened.status, S_OK);
        const auto byPath = itemsByPath(opened);
        // The count is asserted before at(), which would otherwise throw on a missing path and
        // hide which folder it was.
        for (const char* folder : {"sub", "sub/deeper", "empty dir"}) {
            ASSERT_EQ(byPath.count(folder), 1u) << folder;
            EXPECT_TRUE(byPath.at(folder)->isDir);
        }
        ASSERT_EQ(byPath.count("link"), 1u);
        EXPECT_EQ(byPath.at("link")->linkTarget, std::optional<std::string>("hello.txt"));
        ASSERT_EQ(byPath.count("fifo"), 1u);
        EXPECT_FALSE(byPath.at("fifo")->isRegularFile);
        EXPECT_EQ(byPath.at("sparse")->size, std::optional<UInt64>(50000));

        // Each decoded item must succeed, whatever its kind, but only regular files enter the map,
        // because the reference holds no entries for links or the fifo. Comparing whole maps
        // catches missing and extra files as well as wrong bytes.
        const auto decoded = enginetest::decodeAll(opened);
        std::map<std::string, Bytes> files;
        for (const auto& [index, result] : decoded) {
            const Item& item = opened.items()[index];
            EXPECT_TRUE(result.outcome.isOk()) << pathOf(item);
            if (item.isRegularFile) {
                files[pathOf(item)] = result.data;
            }
        }
        EXPECT_EQ(files, made.files);
        // These three checks rest on what makeTree wrote, not on the reference, so they would
        // still notice an error that both extractions share.
        EXPECT_EQ(files.at("sparse"), Bytes(50000, 0));
        EXPECT_EQ(files.at("hard"), files.at("hello.txt"));
        EXPECT_EQ(files.at("sub/deeper/caf\xC3\xA9.txt").size(), 9u);
    }
}

// Finds an entry's inode in a little-endian image by its (4-byte padded) name.
std::size_t inodeOf(const Bytes& image, const std::string& name) {
    // Pads with NULs to a multiple of 4: "sub" gets one, "big.bin" gets one, and a name of 8
    // characters gets none thanks to the outer remainder.
    const std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
    // The root's inode lies at offset 64 and takes 12 bytes, so the search starts behind it at 76.
    // The first match wins, so the name's bytes must not occur earlier in the image.
    const auto at = std::search(image.begin() + 76, image.end(), padded.begin(), padded.end());
    EXPECT_NE(at, image.end()) << name;
    // An entry's 12-byte inode stands directly before its name, so stepping back from the name
    // gives its start.
    return static_cast<std::size_t>(at - image.begin()) - 12;
}

// The third word of an inode: the name's length (in 4-byte units) in the
// low 6 bits, the data's offset (in 4-byte units) above them.
void setDataOffset(Bytes& image, std::size_t inode, UInt32 offset) {
    // Keeps the name length, so the entries after this one are still found. The offset must be a
    // multiple of 4: offset 76 with a name of 2 units gives 19 << 6 | 2, which is 0x4C2.
    const UInt32 word = (le32(image.data() + inode + 8) & 0x3F) | (offset / 4) << 6;
    testsupport::put32le(image, inode + 8, word);
}

// Each block damages its own copy of one image. The helpers read and write little-endian words,
// while mkfs.cramfs without -N uses the host's byte order, so this test relies on a little-endian
// host.
TEST(CramfsReader, DamageFailsTheItemOrTheOpenNeverMore) {
    const TempDir dir;
    const MadeImage made = makeImage(dir, "");
    {
        SCOPED_TRACE("a block of one file corrupted: that file fails, the rest read");
        Bytes image = made.image;
        const std::size_t big = inodeOf(image, "big.bin");
        // The reverse of setDataOffset: the shift drops the name length, and the multiplication
        // turns 4-byte units into bytes.
        const UInt32 data = (le32(image.data() + big + 8) >> 6) * 4;
        // The file's data starts with one 4-byte pointer per block. With 4096-byte blocks that is
        // 18 pointers or 72 bytes, so offset 100 falls 28 bytes into the first stream and leaves
        // the pointers intact.
        image[data + 100] ^= 0x55;  // inside the first block's stream
        const OpenedFormatReader opened = openCramfs(image);
        ASSERT_EQ(opened.status, S_OK);
        for (const auto& [index, result] : enginetest::decodeAll(opened)) {
            const bool isBig = pathOf(opened.items()[index]) == "sub/big.bin";
            EXPECT_EQ(result.outcome.result(), isBig ? engine::kDataError : engine::kOK) << pathOf(opened.items()[index]);
        }
    }
    {
        SCOPED_TRACE("a folder whose entries lie past the end: listed, failing");
        Bytes image = made.image;
        // Rounding down to a multiple of 4 takes off at most 3 of the 64 bytes added, so the
        // offset stays past the end of the image.
        setDataOffset(image, inodeOf(image, "sub"), static_cast<UInt32>(image.size() + 64) & ~3u);
        const OpenedFormatReader opened = openCramfs(image);
        ASSERT_EQ(opened.status, S_OK);
        const auto byPath = itemsByPath(opened);
        // The folder itself stays in the listing and carries the error, its children are absent,
        // and its siblings in the root are unaffected.
        EXPECT_EQ(byPath.at("sub")->failure, std::optional<Int32>(engine::kDataError));
        EXPECT_EQ(byPath.count("sub/big.bin"), 0u);
        EXPECT_EQ(byPath.count("hello.txt"), 1u);
    }
    {
        SCOPED_TRACE("a folder that holds the root's entries: the cycle is cut");
        Bytes image = made.image;
        const UInt32 rootEntries = (le32(image.data() + 64 + 8) >> 6) * 4;
        const std::size_t sub = inodeOf(image, "sub");
        // Sized as the root's entries, so that it lists them all.
        testsupport::put32le(image, sub + 4, le32(image.data() + 64 + 4));
        setDataOffset(image, sub, rootEntries);
        const OpenedFormatReader opened = openCramfs(image);
        ASSERT_EQ(opened.status, S_OK);
        // The root has 8 entries, so listing them once more under "sub" makes 16. A reader that
        // kept descending would add 8 with each lap and soon pass 40.
        EXPECT_LT(opened.items().size(), 40u);
        // The second "sub" is where the reader has to stop: it is listed, but as a failure and not
        // as another folder to enter.
        EXPECT_EQ(itemsByPath(opened).count("sub/sub"), 1u);
        EXPECT_TRUE(itemsByPath(opened).at("sub/sub")->failure.has_value());
    }
    {
        SCOPED_TRACE("cut short anywhere: an open failure or items that fail, never a crash");
        // The odd step lets the cuts fall on every alignment, inside words as well as between
        // them; the first one leaves an empty image.
        for (std::size_t size = 0; size < made.image.size(); size += 509) {
            const OpenedFormatReader opened = openCramfs(Bytes(made.image.begin(), made.image.begin() + size));
            if (opened.status == S_OK) {
                // The results are dropped on purpose: a short image may keep some items whole, so
                // only finishing the decoding counts here.
                enginetest::decodeAll(opened);
            } else {
                EXPECT_EQ(opened.status, S_FALSE);
            }
        }
    }
}

TEST(CramfsReader, RefusesWhatIsNotCramfsAndFlagsItCannotRead) {
    const TempDir dir;
    Bytes image = makeImage(dir, "").image;
    {
        // Damages a copy, because the flag check below needs the image with its magic intact.
        Bytes noMagic = image;
        noMagic[0] ^= 1;
        EXPECT_EQ(openCramfs(noMagic).status, S_FALSE);
        // Forty bytes keep the magic but end inside the 64 bytes that come before the root's
        // inode.
        EXPECT_EQ(openCramfs(Bytes(image.begin(), image.begin() + 40)).status, S_FALSE);
    }
    // Execute-in-place block pointers: listed, but no data is guessed at.
    testsupport::put32le(image, 8, le32(image.data() + 8) | 0x800);
    const OpenedFormatReader opened = openCramfs(image);
    ASSERT_EQ(opened.status, S_OK);
    const auto byPath = itemsByPath(opened);
    // A link's target is stored as file data, so it can't be read either, and the failure shows up
    // in the listing already.
    EXPECT_EQ(byPath.at("link")->failure, std::optional<Int32>(engine::kUnsupportedMethod));
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        EXPECT_EQ(result.outcome.result(), engine::kUnsupportedMethod);
    }
}

}  // namespace
}  // namespace enginelib
