// The SquashFS reader over images mksquashfs writes at test time: every
// compressor, fragments or none, small blocks, uncompressed tables, each
// inode kind, then forged images (truncated, counts and references out of
// range, a directory holding itself, a huge file) and the LZO1X decoder on
// streams built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/squashfs/lzo1x_decompressor.h"
#include "enginelib/formats/squashfs/squashfs_reader.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::TempDir;

// The SquashFS 4.0 superblock is 96 bytes long. DamagedDataBlocksFailTheirItemOnly uses this to
// aim its damage past the superblock, because damage inside it could stop the whole image from
// opening.
constexpr std::size_t kSuperblockSize = 96;

// Encodes item paths as UTF-8 so that they compare with narrow literals and with the paths
// filesBelow returns.
std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair and steps over its second half: 0xD83D 0xDE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate that ends the text has no partner and
        // goes out in the three-byte form.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Shifts bind tighter than |, so this is 0xC0 | (c >> 6). For U+00FC that is 0xC0 | 3
            // = 0xC3, and the next line gives 0x80 | 0x3C = 0xBC, the bytes makeTree spells in its
            // non-ASCII name.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bytes that compress somewhat, but not to nothing.
Bytes mixedBytes(std::size_t size, unsigned seed) {
    Bytes data(size);
    unsigned state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step that relies on unsigned wrap-around. The same size and seed
        // give the same bytes, so BadBlockListsFailThatFileOnly can call this again to get the
        // expected content.
        state = state * 1103515245u + 12345u;
        // Of every three runs of 64 bytes the first is noise and the other two cycle through
        // "squashfs": bytes 0 to 63 are noise, 64 to 191 text, 192 to 255 noise again. The noise
        // takes the top byte of the state, as the low bits of such a generator repeat after short
        // periods.
        data[i] = (i / 64) % 3 == 0 ? static_cast<Byte>(state >> 24) : static_cast<Byte>("squashfs"[i % 8]);
    }
    return data;
}

// The tree every image holds: texts, an empty file, a subfolder, a
// symbolic link, a hard link, a sparse file, a file of several blocks, a
// name outside ASCII, long-distance repeats, a FIFO and an empty folder.
void makeTree(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "sub" / "deeper");
    std::filesystem::create_directories(root / "empty folder");
    const std::string text = "hello from a squashfs image\n";
    enginetest::writeFile(root / "text.txt", Bytes(text.begin(), text.end()));
    enginetest::writeFile(root / "empty.txt", {});
    enginetest::writeFile(root / "sub" / "deeper" / "inner.txt", mixedBytes(5000, 7));
    // 307277 bytes: with 4 KiB blocks that is 75 full blocks and a 77-byte tail, while with 1 MiB
    // blocks the file does not fill even one.
    enginetest::writeFile(root / "big.bin", mixedBytes(300 * 1024 + 77, 3));
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // gap, the e of "e.txt" would become part of \x9F.
    enginetest::writeFile(root / "gr\xC3\xBC\xC3\x9F" "e.txt", mixedBytes(100, 5));
    // Repeats 40000 bytes back: matches far enough that LZO1X codes them
    // with its 16..48 KiB form.
    Bytes repeated = mixedBytes(40000, 9);
    for (Byte& byte : repeated) {
        // XORs each byte with the low eight bits of its position. Inside a text run, bytes eight
        // apart then always differ, so the short "squashfs" cycle no longer offers near matches.
        byte ^= static_cast<Byte>(&byte - repeated.data());
    }
    // A copy is needed because a vector must not be given its own range to insert: growing it can
    // move the storage and leave the source iterators dangling.
    const Bytes once = repeated;
    repeated.insert(repeated.end(), once.begin(), once.end());
    enginetest::writeFile(root / "repeated.bin", repeated);
    // text.txt must exist before the hard link is made. sparse.bin is a 1 MiB hole followed by
    // four real bytes, 1048580 in all, so a reader has to produce the zeros and still find the
    // data after them.
    enginetest::run("cd " + enginetest::quoted(root) + " && ln -s text.txt link && ln text.txt hard.txt && "
                    "truncate -s 1M sparse.bin && printf tail >> sparse.bin && mkfifo pipe");
}

// Builds an image of the tree at `root` and returns its bytes. `options` goes to the shell
// unquoted, so it may hold several switches or quoted -p definitions.
Bytes mksquashfs(const std::filesystem::path& root, const std::filesystem::path& image, const std::string& options) {
    enginetest::run("mksquashfs " + enginetest::quoted(root) + " " + enginetest::quoted(image) +
                    " -noappend -quiet -no-progress " + options + " >/dev/null");
    return enginetest::readFile(image);
}

// Opening does not assert anything: the caller checks `status`, as several tests expect S_FALSE.
OpenedFormatReader openImage(Bytes data) { return OpenedFormatReader(makeSquashFsReader(), std::move(data)); }

// Returns a pointer into the item list of `opened`, or null when no path matches. Callers subtract
// items().data() from it to get the index that decoding takes, so it must not outlive `opened`.
const Item* itemNamed(const OpenedFormatReader& opened, const std::string& path) {
    for (const Item& item : opened.items()) {
        if (item.path && utf8(*item.path) == path) {
            return &item;
        }
    }
    return nullptr;
}

// Every regular file of the image by path, decoded by one decoder in the
// order `indices` gives.
std::map<std::string, Bytes> regularFiles(const OpenedFormatReader& opened, std::vector<UInt32> indices) {
    std::map<std::string, Bytes> files;
    // One decoder serves all the files, so whatever it keeps from one item to the next is
    // exercised by the order of `indices`.
    const auto decoder = opened.newDecoder();
    for (const UInt32 index : indices) {
        const Item& item = opened.items()[index];
        if (!item.isRegularFile) {
            continue;
        }
        const Decoded decoded = enginetest::decode(*decoder, index);
        EXPECT_TRUE(decoded.outcome.isOk()) << utf8(*item.path);
        // An item without a size compares as the largest 64-bit value, so a missing size fails the
        // check instead of passing as zero.
        EXPECT_EQ(decoded.data.size(), item.size.value_or(~UInt64{0})) << utf8(*item.path);
        // Keying by path makes the result independent of decoding order, and a hard link counts as
        // a file of its own under each name.
        files[utf8(*item.path)] = decoded.data;
    }
    return files;
}

// One mksquashfs configuration. `name` becomes the suffix of the test name, where GoogleTest
// accepts only letters, digits and underscores; `options` goes to mksquashfs as it stands.
struct ImageCase {
    const char* name;
    const char* options;
};

class SquashFsImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SquashFsImages, ListsAndReadsTheWholeTree) {
    TempDir dir;
    makeTree(dir.path() / "tree");
    const Bytes image = mksquashfs(dir.path() / "tree", dir.path() / "image.sqfs", GetParam().options);
    const OpenedFormatReader opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);

    std::vector<UInt32> forward = enginetest::allIndices(opened);
    // The second pass visits the items in reverse, so a decoder that only works when blocks or
    // fragments are asked for in ascending order fails here.
    std::vector<UInt32> backward(forward.rbegin(), forward.rend());
    const std::map<std::string, Bytes> expected = enginetest::filesBelow(dir.path() / "tree");
    EXPECT_EQ(regularFiles(opened, forward), expected);
    EXPECT_EQ(regularFiles(opened, backward), expected);

    std::vector<std::string> folders;
    for (const Item& item : opened.items()) {
        EXPECT_FALSE(item.failure.has_value()) << utf8(*item.path);
        EXPECT_TRUE(item.mTime.has_value());
        if (item.isDir) {
            folders.push_back(utf8(*item.path));
        }
    }
    std::sort(folders.begin(), folders.end());
    // The root folder is not an item of its own, so only these three are expected. Sorting first
    // keeps the check free of the order in which the reader lists them.
    EXPECT_EQ(folders, (std::vector<std::string>{"empty folder", "sub", "sub/deeper"}));

    const Item* link = itemNamed(opened, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->linkTarget, std::optional<std::string>("text.txt"));
    // A link's size is the length of its target: "text.txt" has 8 characters.
    EXPECT_EQ(link->size, std::optional<UInt64>(8));
    EXPECT_FALSE(link->isRegularFile);
    const Item* pipe = itemNamed(opened, "pipe");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(pipe->isRegularFile);
    EXPECT_EQ(pipe->size, std::optional<UInt64>(0));
    // A FIFO has no data, yet asking for it must succeed and not report an error.
    EXPECT_TRUE(enginetest::decode(opened, static_cast<UInt32>(pipe - opened.items().data())).outcome.isOk());
    ASSERT_NE(itemNamed(opened, "sparse.bin"), nullptr);
    // The upper 16 bits of `attrib` hold the Unix mode: 0100000 marks a regular file and 0644 are
    // its permissions. The permissions come from the file truncate created, so the expected value
    // assumes a umask of 022.
    EXPECT_EQ(itemNamed(opened, "sparse.bin")->attrib.value_or(0) >> 16, 0100644u);
}

// Needs an mksquashfs built with every compressor named here. The lambda at the end turns each
// case's name into the test's suffix, so names must be unique within the list.
INSTANTIATE_TEST_SUITE_P(
    Compressors, SquashFsImages,
    ::testing::Values(ImageCase{"gzip", "-comp gzip"}, ImageCase{"xz", "-comp xz"}, ImageCase{"lzma", "-comp lzma"},
                      ImageCase{"lzo", "-comp lzo"}, ImageCase{"lz4", "-comp lz4"}, ImageCase{"lz4hc", "-comp lz4 -Xhc"},
                      ImageCase{"zstd", "-comp zstd"}, ImageCase{"xz_bcj", "-comp xz -Xbcj x86"},
                      ImageCase{"no_fragments", "-no-fragments"},
                      ImageCase{"always_fragments", "-always-use-fragments"},
                      ImageCase{"small_blocks", "-b 4096 -comp lzo"}, ImageCase{"large_blocks", "-b 1M -comp zstd"},
                      ImageCase{"uncompressed", "-noI -noD -noF -noX"},
                      ImageCase{"uncompressed_small", "-noI -noD -noF -noX -b 4096"},
                      ImageCase{"no_duplicates", "-no-duplicates -comp lz4"},
                      // Compressor options the superblock records: each
                      // stream carries what its decoder needs.
                      ImageCase{"lzo1x_1", "-comp lzo -Xalgorithm lzo1x_1"},
                      ImageCase{"lzo1x_1_15", "-comp lzo -Xalgorithm lzo1x_1_15"},
                      ImageCase{"lzo1x_999_level1", "-comp lzo -Xalgorithm lzo1x_999 -Xcompression-level 1"},
                      ImageCase{"gzip_small_window", "-comp gzip -Xwindow-size 8 -Xcompression-level 1"},
                      ImageCase{"xz_small_dictionary", "-comp xz -Xdict-size 8K"},
                      ImageCase{"zstd_level_19", "-comp zstd -Xcompression-level 19"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// The committed seeds (one per compressor, 4 KiB blocks, a hole, a FIFO;
// made with -b 4096 -all-root -all-time 1700000000) read as unsquashfs
// extracts them.
TEST(SquashFsSeeds, ReadAsUnsquashfsExtractsThem) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOBRIN_SQUASHFS_DATA_DIR)) {
        // Other files may lie in the folder; only .sqfs files are read and counted.
        if (entry.path().extension() != ".sqfs") {
            continue;
        }
        ++seeds;
        TempDir dir;
        enginetest::run("unsquashfs -quiet -no-progress -d " + enginetest::quoted(dir.path() / "out") + " " +
                        enginetest::quoted(entry.path()) + " >/dev/null");
        const OpenedFormatReader opened = openImage(enginetest::readFile(entry.path()));
        ASSERT_EQ(opened.status, S_OK) << entry.path();
        // unsquashfs is the reference here: both the set of paths and the contents must agree with
        // what it extracted.
        EXPECT_EQ(regularFiles(opened, enginetest::allIndices(opened)), enginetest::filesBelow(dir.path() / "out"))
            << entry.path();
        EXPECT_EQ(opened.items().size(), 9u) << entry.path();
        // The seeds were written with every inode's time set to this.
        const std::optional<FILETIME> written = fileTimeFrom(1700000000, 0);
        for (const Item& item : opened.items()) {
            ASSERT_TRUE(item.mTime.has_value());
            EXPECT_EQ(item.mTime->dwLowDateTime, written->dwLowDateTime);
            EXPECT_EQ(item.mTime->dwHighDateTime, written->dwHighDateTime);
        }
    }
    // Without this minimum, an empty or wrong data folder would pass, since the loop body would
    // never run.
    EXPECT_GE(seeds, 6);
}

// Devices and a socket (pseudo definitions, so no privilege is needed),
// extended inodes (xattrs where the filesystem under the test takes them)
// and a folder of 700 names: its listing spans metadata blocks, runs of
// at most 256 entries, and an index that makes its inode an extended one.
class SquashFsInodeKinds : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SquashFsInodeKinds, EveryKindIsListedAndFilesRead) {
    TempDir dir;
    const std::filesystem::path root = dir.path() / "tree";
    std::filesystem::create_directories(root / "many");
    for (int i = 0; i < 700; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "a_rather_long_file_name_to_fill_the_listing_%04d.txt", i);
        // Sizes go from 0 to 4893 bytes, so the first file is empty. Each name has 52 characters;
        // with the 8 fixed bytes of a directory entry, 700 of them take about 42000 bytes, well
        // over one 8 KiB metadata block.
        enginetest::writeFile(root / "many" / name, mixedBytes(static_cast<std::size_t>(i * 7), static_cast<unsigned>(i)));
    }
    enginetest::writeFile(root / "file.txt", mixedBytes(3000, 1));
    // Linux does not allow user.* attributes on links and FIFOs, so those get trusted.*, which
    // needs privilege. A refused attribute is ignored and its inode may then stay a basic one; the
    // checks below hold either way.
    enginetest::run("cd " + enginetest::quoted(root) + " && ln -s file.txt link && mkfifo fifo && python3 -c \"\n"
                    "import os\n"
                    "for name, attribute in [('file.txt', 'user.a'), ('many', 'user.a'), ('link', 'trusted.a'),\n"
                    "                        ('fifo', 'trusted.a')]:\n"
                    "    try: os.setxattr(name, attribute, b'1', follow_symlinks=False)\n"
                    "    except OSError: pass\n"
                    "\"");
    // The -p entries exist only in the image and not below `root`. The comparison with filesBelow
    // still holds because regularFiles skips everything that is not a regular file.
    const Bytes image = mksquashfs(root, dir.path() / "image.sqfs",
                                   std::string(GetParam().options) +
                                       " -p 'cdev c 644 0 0 1 3' -p 'bdev b 600 0 0 7 0' -p 'sock i 644 0 0 s'");
    const OpenedFormatReader opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    // The folder "many", its 700 files, and six more: file.txt, link, fifo, cdev, bdev and sock.
    EXPECT_EQ(opened.items().size(), 1u + 700u + 6u);

    EXPECT_EQ(regularFiles(opened, enginetest::allIndices(opened)), enginetest::filesBelow(root));

    // The leading octal digits are the file type: 002 character device, 006 block device, 014
    // socket, 001 FIFO, 012 symbolic link. The devices and the socket also carry the permissions
    // given in their -p definitions.
    const std::map<std::string, UInt32> kinds{
        {"cdev", 0020644}, {"bdev", 0060600}, {"sock", 0140644}, {"fifo", 0010000}, {"link", 0120000}};
    for (const auto& [path, mode] : kinds) {
        const Item* item = itemNamed(opened, path);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_FALSE(item->isRegularFile) << path;
        EXPECT_FALSE(item->failure.has_value()) << path;
        // The FIFO and the link come from the real tree, where permissions depend on the
        // environment, so only their type bits are compared. The three pseudo entries are compared
        // in full.
        EXPECT_EQ((item->attrib.value_or(0) >> 16) & (path == "fifo" || path == "link" ? 0170000u : 0177777u), mode)
            << path;
    }
    EXPECT_EQ(itemNamed(opened, "link")->linkTarget, std::optional<std::string>("file.txt"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SquashFsInodeKinds,
                         ::testing::Values(ImageCase{"gzip", "-comp gzip"}, ImageCase{"lzo", "-comp lzo"},
                                           ImageCase{"uncompressed", "-noI -noD -noF -noX"},
                                           ImageCase{"no_xattrs", "-no-xattrs -comp zstd"}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---- Forged images --------------------------------------------------

// A small image with uncompressed tables, so that tests can patch them.
struct PlainImage {
    Bytes data;
    // Both table positions are byte offsets from the start of `data`, so the patching helpers can
    // use them as indices directly.
    UInt64 inodeTable = 0;
    UInt64 directoryTable = 0;
};

// Builds an image from whatever `fill` puts into an empty tree. The temporary folder goes away on
// return; the result keeps only bytes and offsets.
PlainImage plainImage(const std::function<void(const std::filesystem::path&)>& fill) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree");
    fill(dir.path() / "tree");
    PlainImage image;
    image.data = mksquashfs(dir.path() / "tree", dir.path() / "image.sqfs", "-noI -noD -noF -noX");
    // The superblock stores the start of the inode table at byte 64 and that of the directory
    // table at byte 72, both as little-endian 64-bit values.
    image.inodeTable = le64(image.data.data() + 64);
    image.directoryTable = le64(image.data.data() + 72);
    return image;
}

// Where `name`'s directory entry starts (its inode offset field).
std::size_t entryOf(const PlainImage& image, const std::string& name) {
    // Starting at the directory table keeps a match in file data, which lies earlier in the image,
    // from being taken for the entry. The first match wins, so the name must not occur earlier in
    // the table, not even as part of another name.
    const auto begin = image.data.begin() + static_cast<std::ptrdiff_t>(image.directoryTable);
    const auto found = std::search(begin, image.data.end(), name.begin(), name.end());
    EXPECT_NE(found, image.data.end());
    // Four 16-bit fields precede the name in an entry: inode offset, inode number difference, type
    // and name length. Stepping back 8 bytes lands on the first, which the tests overwrite with
    // put16.
    return static_cast<std::size_t>(found - image.data.begin()) - 8;
}

// Writes in little-endian order, as SquashFS 4.0 stores its fields: 0x1FF0 becomes F0 1F. put32
// and put64 build on this, low half first.
void put16(Bytes& data, std::size_t at, UInt16 value) {
    data[at] = static_cast<Byte>(value);
    data[at + 1] = static_cast<Byte>(value >> 8);
}

void put32(Bytes& data, std::size_t at, UInt32 value) {
    put16(data, at, static_cast<UInt16>(value));
    put16(data, at + 2, static_cast<UInt16>(value >> 16));
}

void put64(Bytes& data, std::size_t at, UInt64 value) {
    put32(data, at, static_cast<UInt32>(value));
    put32(data, at + 4, static_cast<UInt32>(value >> 32));
}

void fillSmallTree(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "loop");
    // 12345 is also the key by which fileInodeOfSize finds this file's inode, so the sizes in this
    // tree must differ from each other and match the callers.
    enginetest::writeFile(root / "a.txt", mixedBytes(12345, 1));
    enginetest::writeFile(root / "loop" / "b.txt", mixedBytes(200, 2));
}

// Every item decoded, none crashing: each either reads or fails.
void decodeEverything(const OpenedFormatReader& opened) {
    const auto decoder = opened.newDecoder();
    for (UInt32 index = 0; index < opened.items().size(); ++index) {
        const Item& item = opened.items()[index];
        if (!item.isDir && !item.linkTarget && !item.failure) {
            const Decoded decoded = enginetest::decode(*decoder, index);
            // Only failure() has to stay S_OK. Damaged data shows up in result() and is accepted
            // here, since the images passed in may be cut or patched.
            EXPECT_EQ(decoded.outcome.failure(), S_OK);
        }
    }
}

TEST(SquashFsForged, TruncatedImagesFailToOpenOrFailItems) {
    TempDir dir;
    makeTree(dir.path() / "tree");
    const Bytes image = mksquashfs(dir.path() / "tree", dir.path() / "image.sqfs", "-comp gzip");
    // Tries roughly a hundred prefixes, starting with an empty one. The lower bound of 1 keeps the
    // loop moving should the image be shorter than 97 bytes, where the division gives 0.
    for (std::size_t size = 0; size < image.size(); size += std::max<std::size_t>(1, image.size() / 97)) {
        const OpenedFormatReader opened = openImage(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)));
        // S_FALSE is the reader's refusal of the image. A cut image may be refused or opened with
        // damaged items, but another status, such as an error code, fails the test.
        EXPECT_TRUE(opened.status == S_OK || opened.status == S_FALSE) << size;
        if (opened.status == S_OK) {
            decodeEverything(opened);
        }
    }
}

TEST(SquashFsForged, DamagedDataBlocksFailTheirItemOnly) {
    TempDir dir;
    makeTree(dir.path() / "tree");
    // Without fragments no two files share a packed tail, so damage to one block stays with the
    // file that owns it.
    Bytes image = mksquashfs(dir.path() / "tree", dir.path() / "image.sqfs", "-comp zstd -no-fragments");
    // Data blocks follow the superblock; the first belongs to some file.
    for (std::size_t at = kSuperblockSize + 8; at < kSuperblockSize + 40; ++at) {
        // XOR with a nonzero value changes every one of the 32 bytes, whatever they held before.
        image[at] ^= 0x5A;
    }
    const OpenedFormatReader opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    int failed = 0;
    int good = 0;
    // The decoder is shared on purpose: after the damaged file fails, the same decoder must still
    // read the others.
    const auto decoder = opened.newDecoder();
    for (UInt32 index = 0; index < opened.items().size(); ++index) {
        const Item& item = opened.items()[index];
        if (item.isRegularFile && item.size.value_or(0) > 0) {
            const Decoded decoded = enginetest::decode(*decoder, index);
            (decoded.outcome.isOk() ? good : failed) += 1;
            if (!decoded.outcome.isOk()) {
                EXPECT_EQ(decoded.outcome.result(), engine::kDataError);
            }
        }
    }
    // This relies on the first block not being that of text.txt: hard.txt shares its inode, so the
    // two would fail together.
    EXPECT_EQ(failed, 1);
    // The tree has seven regular files with content, counting hard.txt, so six should remain good;
    // the bound leaves room for changes to the tree.
    EXPECT_GT(good, 3);
}

// One field to overwrite: `offset` counts from the start of the image, and `width` is 2 or 4
// bytes, with anything else written as 8.
struct SuperblockPatch {
    const char* name;
    std::size_t offset;
    int width;
    UInt64 value;
};

class SquashFsSuperblockPatches : public ::testing::TestWithParam<SuperblockPatch> {};

TEST_P(SquashFsSuperblockPatches, RefuseToOpen) {
    PlainImage image = plainImage(fillSmallTree);
    const SuperblockPatch& patch = GetParam();
    if (patch.width == 2) {
        put16(image.data, patch.offset, static_cast<UInt16>(patch.value));
    } else if (patch.width == 4) {
        put32(image.data, patch.offset, static_cast<UInt32>(patch.value));
    } else {
        put64(image.data, patch.offset, patch.value);
    }
    // Each patch alone must make the reader turn the image down with S_FALSE. The rest of the
    // superblock is intact, so nothing else can cause the refusal.
    EXPECT_EQ(openImage(image.data).status, S_FALSE);
}

// The values break one rule each. 3000 is no power of two; log 16 contradicts the default 128 KiB
// block, which is 2^17; compressor ids end at 6; 1 << 30 lies far past the image's end. The inode
// table value sits just below 2^64, so adding a length to it wraps round. The root reference keeps
// its block position above bit 16, so 1 << 40 points 16 MiB into the inode table.
INSTANTIATE_TEST_SUITE_P(
    Fields, SquashFsSuperblockPatches,
    ::testing::Values(SuperblockPatch{"magic_big_endian", 0, 4, 0x68737173}, SuperblockPatch{"version_3", 28, 2, 3},
                      SuperblockPatch{"block_size", 12, 4, 3000}, SuperblockPatch{"block_log", 22, 2, 16},
                      SuperblockPatch{"compressor", 20, 2, 9}, SuperblockPatch{"bytes_used", 40, 8, 1u << 30},
                      SuperblockPatch{"inode_table", 64, 8, ~UInt64{0} - 5},
                      SuperblockPatch{"directory_table", 72, 8, 1u << 30},
                      SuperblockPatch{"fragment_count", 16, 4, 0xFFFFFFF0u},
                      SuperblockPatch{"root_inode", 32, 8, UInt64{1} << 40}),
    [](const ::testing::TestParamInfo<SuperblockPatch>& info) { return std::string(info.param.name); });

TEST(SquashFsForged, DirectoryListingItselfIsEnteredOnce) {
    PlainImage image = plainImage(fillSmallTree);
    // "loop" names the root's inode: the walk lists it, does not enter it again.
    const UInt64 root = le64(image.data.data() + 32);
    // A directory entry stores only the 16-bit offset; the block comes from the header of its run.
    // The patch below can reach the root only while the root's inode lies in the first block.
    ASSERT_EQ(root >> 16, 0u);
    put16(image.data, entryOf(image, "loop"), static_cast<UInt16>(root));
    const OpenedFormatReader opened = openImage(image.data);
    ASSERT_EQ(opened.status, S_OK);
    const Item* loop = itemNamed(opened, "loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->isDir);
    // The folder stays listed but carries a data error, so the cut in the tree is visible to the
    // user of the listing.
    EXPECT_EQ(loop->failure, std::optional<Int32>(engine::kDataError));
    EXPECT_EQ(itemNamed(opened, "loop/a.txt"), nullptr);
    decodeEverything(opened);
}

TEST(SquashFsForged, InodeReferencesOutOfRangeFailTheirItem) {
    // A metadata block unpacks to at most 8192 bytes. 0x1FF0 is 8176, legal in a full block but
    // past the few inodes of this tree; 0xFFFF lies beyond any block.
    for (const UInt16 offset : {UInt16{0x1FF0}, UInt16{0xFFFF}}) {
        PlainImage image = plainImage(fillSmallTree);
        put16(image.data, entryOf(image, "a.txt"), offset);
        const OpenedFormatReader opened = openImage(image.data);
        ASSERT_EQ(opened.status, S_OK);
        const Item* damaged = itemNamed(opened, "a.txt");
        ASSERT_NE(damaged, nullptr);
        EXPECT_EQ(damaged->failure, std::optional<Int32>(engine::kDataError));
        // The bad reference belongs to one entry, so the walk must go on and list the neighbouring
        // folder's file without a failure.
        ASSERT_NE(itemNamed(opened, "loop/b.txt"), nullptr);
        EXPECT_FALSE(itemNamed(opened, "loop/b.txt")->failure.has_value());
    }
}

// The basic file inode of the file `size` bytes long.
std::size_t fileInodeOfSize(const PlainImage& image, UInt32 size) {
    // The 2 skips the length header of the first metadata block. Inodes vary in length, so the
    // search moves byte by byte, and the bound keeps the 32 fixed bytes of a basic file inode
    // inside the table.
    for (std::size_t at = image.inodeTable + 2; at + 32 <= image.directoryTable; ++at) {
        // A basic file inode starts with type 2 and holds its size at byte 28. Extended inodes are
        // laid out differently and are not found.
        if (le16(image.data.data() + at) == 2 && le32(image.data.data() + at + 28) == size) {
            return at;
        }
    }
    ADD_FAILURE() << "no inode of size " << size;
    return 0;
}

TEST(SquashFsForged, HugeOrMisplacedFilesFailWithoutHarm) {
    struct Patch {
        std::size_t field;  // from the inode's start
        UInt32 value;
    };
    // Byte 28 is the file size, set to nearly 4 GiB; 16 is where the data blocks start, set to
    // nearly 2 GiB; 20 is the fragment index, set to 4096 in an image with far fewer fragments.
    for (const Patch patch : {Patch{28, 0xFFFFFFF0u}, Patch{16, 0x7FFFFFF0u}, Patch{20, 0x1000}}) {
        PlainImage image = plainImage(fillSmallTree);
        put32(image.data, fileInodeOfSize(image, 12345) + patch.field, patch.value);
        const OpenedFormatReader opened = openImage(image.data);
        ASSERT_EQ(opened.status, S_OK);
        const Item* file = itemNamed(opened, "a.txt");
        ASSERT_NE(file, nullptr);
        // The reader may notice the damage while listing or only while decoding. Both count, but a
        // decode that is attempted must end in a data error.
        if (!file->failure) {
            EXPECT_EQ(enginetest::decode(opened, static_cast<UInt32>(file - opened.items().data())).outcome.result(),
                      engine::kDataError);
        }
        const Item* other = itemNamed(opened, "loop/b.txt");
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(enginetest::decode(opened, static_cast<UInt32>(other - opened.items().data())).outcome.isOk());
    }
}

// a.bin: 9 blocks of 4 KiB stored as they are, its tail in a fragment.
TEST(SquashFsForged, BadBlockListsFailThatFileOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree");
    // 40000 is 9 * 4096 + 3136, so 3136 bytes are left over for the fragment.
    enginetest::writeFile(dir.path() / "tree" / "a.bin", mixedBytes(40000, 1));
    enginetest::writeFile(dir.path() / "tree" / "b.bin", mixedBytes(200, 2));
    const Bytes image = mksquashfs(dir.path() / "tree", dir.path() / "image.sqfs", "-noI -noD -noF -noX -b 4096");
    struct Patch {
        const char* what;
        std::size_t field;  // from the inode's start
        UInt32 value;
    };
    // In an inode's block list, bit 24 marks a block stored uncompressed and the lower bits give
    // its size. An intact full block here reads stored | 4096.
    const UInt32 stored = 1u << 24;
    // Field 16 is the start of the data blocks; the block list begins at 32 with four bytes per
    // block, so 36 is the second block. Dropping the stored bit sends plain bytes to the
    // decompressor, which must reject them.
    for (const Patch patch : {Patch{"blocks start near the end", 16, static_cast<UInt32>(image.size() - 10)},
                              Patch{"a block larger than a block", 32, stored | 4097},
                              Patch{"a stored block shorter than a block", 32, stored | 100},
                              Patch{"a stored block said compressed", 32, 4096},
                              Patch{"a second block said compressed", 36, 4000}}) {
        // Each patch starts from a fresh copy of the image, so no damage carries over from one
        // case to the next.
        PlainImage plain{image, le64(image.data() + 64), le64(image.data() + 72)};
        put32(plain.data, fileInodeOfSize(plain, 40000) + patch.field, patch.value);
        const OpenedFormatReader opened = openImage(plain.data);
        ASSERT_EQ(opened.status, S_OK) << patch.what;
        const Item* a = itemNamed(opened, "a.bin");
        ASSERT_NE(a, nullptr);
        if (!a->failure) {
            EXPECT_EQ(enginetest::decode(opened, static_cast<UInt32>(a - opened.items().data())).outcome.result(),
                      engine::kDataError)
                << patch.what;
        }
        const Item* b = itemNamed(opened, "b.bin");
        ASSERT_NE(b, nullptr);
        const Decoded decoded = enginetest::decode(opened, static_cast<UInt32>(b - opened.items().data()));
        EXPECT_TRUE(decoded.outcome.isOk()) << patch.what;
        // The content is compared as well, so a neighbour that decodes without an error but to
        // wrong bytes is caught.
        EXPECT_EQ(decoded.data, mixedBytes(200, 2)) << patch.what;
    }
}

// ---- LZO1X ------------------------------------------------------------

struct LzoCase {
    const char* name;
    // A first byte above 17 announces that many literals plus 17, so 21 is followed by four. A
    // first byte of 1 means 1 + 3 = 4 literals in the ordinary form.
    Bytes stream;
    // The exact room the decoder gets. In "match_past_capacity" four literals and a match of 8
    // need 12 bytes but only 10 are there, so the stream must be refused without writing past the
    // end.
    std::size_t capacity;
    // Refusal also covers bytes after the end marker and input that stops before it; a stream is
    // valid only if it ends exactly there.
    bool valid;
    Bytes expected;
};

class Lzo1xStreams : public ::testing::TestWithParam<LzoCase> {};

TEST_P(Lzo1xStreams, DecodeOrRefuse) {
    const LzoCase& c = GetParam();
    Bytes output(c.capacity);
    std::size_t produced = 0;
    const bool ok = decompressLzo1x(c.stream.data(), c.stream.size(), output.data(), output.size(), produced);
    EXPECT_EQ(ok, c.valid);
    if (c.valid) {
        // The buffer has the full capacity, so it is cut to what was produced before comparing.
        // For refused streams neither the output nor the count is looked at.
        output.resize(produced);
        EXPECT_EQ(output, c.expected);
    }
}

// 0x11 0x00 0x00 ends a stream.
INSTANTIATE_TEST_SUITE_P(
    HandMade, Lzo1xStreams,
    ::testing::Values(
        LzoCase{"empty", {0x11, 0, 0}, 16, true, {}},
        LzoCase{"first_literals", {17 + 4, 'a', 'b', 'c', 'd', 0x11, 0, 0}, 16, true, {'a', 'b', 'c', 'd'}},
        // Four literals, then 1LLDDDSS: 5 bytes from 4 back, overlapping.
        LzoCase{"overlapping_match", {21, 'a', 'b', 'c', 'd', 0x80 | 0x0C, 0, 0x11, 0, 0}, 16, true,
                {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a'}},
        // One literal, then 001LLLLL: 20 bytes from 1 back (a run).
        LzoCase{"run_of_one_byte", {18, 'a', 0x20 | 18, 0, 0, 0x11, 0, 0}, 32, true, Bytes(21, 'a')},
        // Three literals, then 10 bytes from 3 back: the period repeats.
        LzoCase{"periodic_match", {20, 'a', 'b', 'c', 0x20 | 8, 2 << 2, 0, 0x11, 0, 0}, 32, true,
                {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a'}},
        // Long literal run in the state-0 form: 0x00 then 0 bytes extend it.
        LzoCase{"long_literal", {0x01, 'w', 'x', 'y', 'z', 0x11, 0, 0}, 16, true, {'w', 'x', 'y', 'z'}},
        LzoCase{"no_end_marker", {21, 'a', 'b', 'c', 'd'}, 16, false, {}},
        LzoCase{"literals_past_input", {30, 'a', 'b'}, 64, false, {}},
        LzoCase{"output_too_small", {21, 'a', 'b', 'c', 'd', 0x11, 0, 0}, 3, false, {}},
        LzoCase{"match_before_start", {21, 'a', 'b', 'c', 'd', 0x80 | 0x1C, 5, 0x11, 0, 0}, 64, false, {}},
        LzoCase{"match_past_capacity", {21, 'a', 'b', 'c', 'd', 0xE0 | 0x0C, 0, 0x11, 0, 0}, 10, false, {}},
        LzoCase{"trailing_bytes", {0x11, 0, 0, 0}, 16, false, {}},
        LzoCase{"length_runs_out", {0x00, 0, 0, 0}, 1 << 20, false, {}},
        LzoCase{"empty_input", {}, 16, false, {}}),
    [](const ::testing::TestParamInfo<LzoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginelib
