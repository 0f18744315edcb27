// The ext2/ext3/ext4 reader, driven through the FormatReader interface over
// images that mke2fs builds from a folder at test time, in every layout it
// writes (block maps, extents, inline data, 64-bit descriptors with
// checksums, 1 to 64 KiB blocks, 128-byte inodes, meta groups, bigalloc):
// what the reader lists and reads is compared with the folder itself.
// Images damaged with debugfs or by hand must fail the damaged items only,
// or not open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/ext/ext_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::decodeAll;
using enginetest::quoted;
using enginetest::readFile;
using enginetest::run;
using enginetest::TempDir;
using enginetest::writeFile;
namespace fs = std::filesystem;

const fs::path kDataDir = TOBRIN_EXT_DATA_DIR;

Bytes pseudoRandom(std::size_t size, UInt32 seed) {
    Bytes bytes(size);
    for (Byte& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<Byte>(seed >> 16);
    }
    return bytes;
}

// A file with a hole of `hole` bytes before `tail`.
void writeSparse(const fs::path& path, std::size_t hole, const std::string& tail) {
    std::ofstream file(path, std::ios::binary);
    file.seekp(static_cast<std::streamoff>(hole));
    file << tail;
}

// Every kind of item the reader must give back, in `root`. The many-entry
// folder makes mke2fs index it as an htree.
void buildTree(const fs::path& root, bool manyEntries) {
    fs::create_directories(root / "sub" / "deeper");
    writeFile(root / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'e', 'x', 't', '\n'});
    writeFile(root / "empty", {});
    writeFile(root / "sub" / "inner.txt", Bytes(100, 'i'));
    writeFile(root / "sub" / "deeper" / "leaf.bin", pseudoRandom(3000, 7));
    writeFile(root / u8"näme-ü.txt", Bytes{'u', 't', 'f'});
    writeFile(root / "big.bin", pseudoRandom(5 * 1024 * 1024 + 123, 11));
    fs::create_symlink("hello.txt", root / "short-link");
    fs::create_symlink(std::string(90, 'a') + "/target", root / "long-link");
    fs::create_hard_link(root / "hello.txt", root / "hard-link");
    run("mkfifo " + quoted(root / "fifo"));
    writeSparse(root / "sparse.bin", 1024 * 1024 + 5, "after the hole");
    std::ofstream(root / "only-hole.bin").close();
    fs::resize_file(root / "only-hole.bin", 300 * 1024);
    if (manyEntries) {
        fs::create_directory(root / "many");
        for (int i = 0; i < 2000; ++i) {
            writeFile(root / "many" / ("entry-with-a-longer-name-" + std::to_string(i)), Bytes{Byte(i & 0xFF)});
        }
    }
}

// A file's data as its size and CRC-32, which compare (and print) quickly.
std::string digest(const Bytes& data) {
    return "f:" + std::to_string(data.size()) + ":" + std::to_string(enginetest::crc32Of(data));
}

// What a folder holds, as "d", "l:<target>", "n" (a node without data) or
// a file's digest by path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            tree[path] = "l:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[path] = "d";
        } else if (!it->is_regular_file()) {
            tree[path] = "n";
        } else {
            tree[path] = digest(readFile(it->path()));
        }
    }
    return tree;
}

std::string pathOf(const Item& item) { return platform::toUtf8(*item.path); }

// What the reader lists and reads, in the same form, lost+found aside.
std::map<std::string, std::string> treeOf(const OpenedFormatReader& opened) {
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    std::map<std::string, std::string> tree;
    for (UInt32 i = 0; i < opened.items().size(); ++i) {
        const Item& item = opened.items()[i];
        const std::string path = pathOf(item);
        if (path.rfind("lost+found", 0) == 0) {
            continue;
        }
        EXPECT_FALSE(item.failure) << path;
        if (item.isDir) {
            tree[path] = "d";
        } else if (item.linkTarget) {
            tree[path] = "l:" + *item.linkTarget;
            EXPECT_EQ(item.size, item.linkTarget->size()) << path;
        } else if (!item.isRegularFile) {
            tree[path] = "n";
            EXPECT_EQ(item.size, 0u) << path;
        } else {
            const Decoded& data = decoded.at(i);
            EXPECT_TRUE(data.outcome.isOk()) << path;
            EXPECT_EQ(item.size, data.data.size()) << path;
            tree[path] = digest(data.data);
        }
    }
    return tree;
}

// Reports only the paths that differ: the trees hold thousands.
void expectSameTree(const std::map<std::string, std::string>& actual,
                    const std::map<std::string, std::string>& expected) {
    for (const auto& [path, value] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing " << path;
        } else {
            EXPECT_EQ(found->second, value) << path;
        }
    }
    for (const auto& [path, value] : actual) {
        EXPECT_TRUE(expected.count(path)) << "extra " << path << " " << value;
    }
}

std::optional<std::size_t> indexOf(const OpenedFormatReader& opened, const std::string& path) {
    for (std::size_t i = 0; i < opened.items().size(); ++i) {
        if (pathOf(opened.items()[i]) == path) {
            return i;
        }
    }
    return std::nullopt;
}

fs::path makeImage(const fs::path& dir, const fs::path& tree, const std::string& options, const std::string& size) {
    const fs::path image = dir / "fs.img";
    // mke2fs writes only the blocks it uses into a file it creates.
    run("truncate -s " + size + " " + quoted(image));
    run("mke2fs -q -F " + options + " -d " + quoted(tree) + " " + quoted(image) + " >/dev/null 2>&1");
    // mke2fs lists folders linearly; e2fsck -D indexes the large ones as
    // htrees (exit status 1: it changed the image).
    run("e2fsck -fyD " + quoted(image) + " >/dev/null 2>&1 || test $? -eq 1");
    return image;
}

void expectTime(const std::optional<FILETIME>& time, Int64 seconds, long nanoseconds) {
    const std::optional<FILETIME> expected = fileTimeFrom(seconds, nanoseconds);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->dwLowDateTime, expected->dwLowDateTime);
    EXPECT_EQ(time->dwHighDateTime, expected->dwHighDateTime);
}

struct Layout {
    const char* name;
    const char* options;
    const char* size;
    // Each of the 2000 entries takes a block (or cluster) of its own.
    bool manyEntries = true;
};

class ExtLayouts : public testing::TestWithParam<Layout> {};

TEST_P(ExtLayouts, ListsAndReadsWhatMke2fsWasGiven) {
    TempDir dir;
    buildTree(dir.path() / "tree", GetParam().manyEntries);
    const fs::path image = makeImage(dir.path(), dir.path() / "tree", GetParam().options, GetParam().size);
    const OpenedFormatReader opened(makeExtReader(), readFile(image));
    ASSERT_EQ(opened.status, S_OK);
    expectSameTree(treeOf(opened), treeOf(dir.path() / "tree"));

    // mke2fs keeps whole seconds.
    struct stat source {};
    ASSERT_EQ(stat((dir.path() / "tree" / "sub" / "inner.txt").c_str(), &source), 0);
    expectTime(opened.items().at(*indexOf(opened, "sub/inner.txt")).mTime, source.st_mtim.tv_sec, 0);
    EXPECT_TRUE(opened.items().at(*indexOf(opened, "hard-link")).isRegularFile);
}

INSTANTIATE_TEST_SUITE_P(
    Mke2fs, ExtLayouts,
    testing::Values(Layout{"ext2", "-t ext2 -N 4096", "32M"}, Layout{"ext3", "-t ext3 -N 4096", "32M"},
                    Layout{"ext4", "-t ext4 -N 4096", "32M"},
                    Layout{"ext4_block_map", "-t ext4 -O ^extent,^64bit -N 4096", "32M"},
                    Layout{"ext4_inline", "-t ext4 -O inline_data -N 4096", "32M"},
                    Layout{"ext4_64bit_csum", "-t ext4 -O 64bit,metadata_csum -N 4096", "32M"},
                    Layout{"ext2_1k", "-t ext2 -b 1024 -N 4096", "32M"},
                    Layout{"ext2_revision_0", "-t ext2 -r 0 -N 4096", "32M"},
                    Layout{"ext4_1k", "-t ext4 -b 1024 -N 4096", "32M"},
                    Layout{"ext4_4k", "-t ext4 -b 4096 -N 4096", "32M"},
                    Layout{"ext4_64k", "-t ext4 -b 65536 -N 4096", "64M", false},
                    Layout{"ext3_128_byte_inodes", "-t ext3 -I 128 -N 4096", "32M"},
                    Layout{"ext4_meta_groups", "-t ext4 -b 1024 -O meta_bg,^resize_inode -N 4096", "32M"},
                    Layout{"ext4_bigalloc", "-t ext4 -O bigalloc -C 16384 -N 4096", "64M", false}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(ExtReader, TheManyEntryFolderIsAnHtreeAndReadsWhole) {
    TempDir dir;
    buildTree(dir.path() / "tree", true);
    const fs::path image = makeImage(dir.path(), dir.path() / "tree", "-t ext4 -b 1024 -N 4096", "32M");
    run("debugfs -R 'htree /many' " + quoted(image) + " 2>/dev/null | grep -q 'Root node dump'");
    const OpenedFormatReader opened(makeExtReader(), readFile(image));
    ASSERT_EQ(opened.status, S_OK);
    std::size_t inMany = 0;
    for (const Item& item : opened.items()) {
        inMany += pathOf(item).rfind("many/", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(inMany, 2000u);
}

Int32 resultOf(const OpenedFormatReader& opened, const std::string& path);

TEST(ExtReader, AFileSplitAcrossGroupsReadsThroughAnIndexedExtentTree) {
    // Without flex_bg each group starts with its bitmaps and inode table, so
    // a 40 MiB file on 8 MiB groups needs more extents than the root holds.
    TempDir dir;
    fs::create_directory(dir.path() / "tree");
    const Bytes data = pseudoRandom(40 * 1024 * 1024 + 7, 3);
    writeFile(dir.path() / "tree" / "big.bin", data);
    const fs::path image =
        makeImage(dir.path(), dir.path() / "tree", "-t ext4 -b 1024 -O ^flex_bg,^resize_inode -N 64", "64M");
    run("debugfs -R 'ex /big.bin' " + quoted(image) + " 2>/dev/null | grep -q '^ 1/ 1'");
    Bytes bytes = readFile(image);
    {
        const OpenedFormatReader opened(makeExtReader(), bytes);
        ASSERT_EQ(opened.status, S_OK);
        const Decoded decoded = enginetest::decode(opened, static_cast<UInt32>(*indexOf(opened, "big.bin")));
        EXPECT_TRUE(decoded.outcome.isOk());
        EXPECT_TRUE(decoded.data == data);
    }
    // One bit of the leaf block's unused room: only its checksum sees it.
    const fs::path out = dir.path() / "extents";
    run("debugfs -R 'ex /big.bin' " + quoted(image) + " 2>/dev/null | awk '$1 == \"0/\" {print $8}' > " + quoted(out));
    const Bytes leaf = readFile(out);
    bytes.at(std::stoul(std::string(leaf.begin(), leaf.end())) * 1024 + 12 * 50) ^= 0x10;
    const OpenedFormatReader damaged(makeExtReader(), bytes);
    ASSERT_EQ(damaged.status, S_OK);
    EXPECT_EQ(resultOf(damaged, "big.bin"), engine::kDataError);
}

TEST(ExtReader, DataPastTheDoubleIndirectRangeReadsThroughTheTripleIndirectBlock) {
    // 1 KiB blocks: direct, single and double indirect pointers reach 64 MiB
    // and a little more; the tail at 70 MiB needs the triple indirect one.
    TempDir dir;
    fs::create_directory(dir.path() / "tree");
    const std::size_t hole = 70 * 1024 * 1024;
    writeSparse(dir.path() / "tree" / "far.bin", hole, "far away");
    const fs::path image = makeImage(dir.path(), dir.path() / "tree", "-t ext2 -b 1024 -N 64", "4M");
    run("debugfs -R 'stat /far.bin' " + quoted(image) + " 2>/dev/null | grep -q 'TIND'");
    const OpenedFormatReader opened(makeExtReader(), readFile(image));
    ASSERT_EQ(opened.status, S_OK);
    const Decoded decoded = enginetest::decode(opened, static_cast<UInt32>(*indexOf(opened, "far.bin")));
    ASSERT_TRUE(decoded.outcome.isOk());
    ASSERT_EQ(decoded.data.size(), hole + 8);
    EXPECT_EQ(std::string(decoded.data.end() - 8, decoded.data.end()), "far away");
    EXPECT_TRUE(std::all_of(decoded.data.begin(), decoded.data.begin() + hole, [](Byte b) { return b == 0; }));
}

// A small image to damage: ext2 keeps a block map, ext4 an extent tree.
struct Damaged {
    TempDir dir;
    fs::path image;

    explicit Damaged(const std::string& options) {
        buildTree(dir.path() / "tree", false);
        image = makeImage(dir.path(), dir.path() / "tree", "-b 1024 -N 64 " + options, "8M");
    }
    void debugfs(const std::string& request) const {
        run("debugfs -w -R '" + request + "' " + quoted(image) + " >/dev/null 2>&1");
    }
    Bytes bytes() const { return readFile(image); }
};

Int32 resultOf(const OpenedFormatReader& opened, const std::string& path) {
    const std::optional<std::size_t> index = indexOf(opened, path);
    EXPECT_TRUE(index) << path;
    const Item& item = opened.items().at(*index);
    if (item.failure) {
        return *item.failure;
    }
    return enginetest::decode(opened, static_cast<UInt32>(*index)).outcome.result();
}

// The other items still read when one fails.
void expectNeighboursRead(const OpenedFormatReader& opened) {
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kOK);
    EXPECT_EQ(resultOf(opened, "sub/deeper/leaf.bin"), engine::kOK);
}

struct InodeDamage {
    const char* name;
    const char* options;
    const char* request;  // debugfs, on big.bin
};

class DamagedInodes : public testing::TestWithParam<InodeDamage> {};

TEST_P(DamagedInodes, FailOnlyTheirItem) {
    const Damaged damaged(GetParam().options);
    damaged.debugfs(GetParam().request);
    const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "big.bin"), engine::kDataError);
    expectNeighboursRead(opened);
}

INSTANTIATE_TEST_SUITE_P(
    Debugfs, DamagedInodes,
    testing::Values(
        // A direct pointer, then the double indirect one, past the image.
        InodeDamage{"block_past_end", "-t ext2", "sif /big.bin block[0] 0x7fffffff"},
        InodeDamage{"indirect_past_end", "-t ext2", "sif /big.bin block[DIND] 0x7ffffff0"},
        // The first extent's start, the root's magic and a depth of 50.
        InodeDamage{"extent_past_end", "-t ext4", "sif /big.bin block[5] 0x7fffffff"},
        InodeDamage{"extent_bad_magic", "-t ext4", "sif /big.bin block[0] 0x0004F30B"},
        InodeDamage{"extent_depth_50", "-t ext4", "sif /big.bin block[1] 0x00320004"}),
    [](const testing::TestParamInfo<InodeDamage>& info) { return std::string(info.param.name); });

UInt32 firstBlockOf(const Damaged& damaged, const std::string& path) {
    const fs::path out = damaged.dir.path() / "bmap";
    run("debugfs -R 'bmap " + path + " 0' " + quoted(damaged.image) + " > " + quoted(out) +
        " 2>/dev/null");
    const Bytes text = readFile(out);
    return static_cast<UInt32>(std::stoul(std::string(text.begin(), text.end())));
}

TEST(ExtReader, AnExtentTreeThatPointsBackAtItselfFails) {
    const Damaged damaged("-t ext4");
    // The root becomes an index of depth 1 whose one child is a block that
    // names itself as its child, again at depth 1.
    const UInt32 block = firstBlockOf(damaged, "/big.bin");
    damaged.debugfs("sif /big.bin block[0] 0x0001F30A");
    damaged.debugfs("sif /big.bin block[1] 0x00010004");
    damaged.debugfs("sif /big.bin block[3] 0");
    damaged.debugfs("sif /big.bin block[4] " + std::to_string(block));
    damaged.debugfs("sif /big.bin block[5] 0");
    Bytes bytes = damaged.bytes();
    const std::size_t at = static_cast<std::size_t>(block) * 1024;
    const Byte node[] = {0x0A, 0xF3, 1, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         Byte(block), Byte(block >> 8), Byte(block >> 16), Byte(block >> 24), 0, 0, 0, 0};
    std::memcpy(bytes.data() + at, node, sizeof(node));
    const OpenedFormatReader opened(makeExtReader(), bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "big.bin"), engine::kDataError);
    expectNeighboursRead(opened);
}

TEST(ExtReader, AFolderThatHoldsItsAncestorIsListedOnceAndFails) {
    const Damaged damaged("-t ext4");
    damaged.debugfs("link / /sub/loop");
    const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
    ASSERT_EQ(opened.status, S_OK);
    const Item& loop = opened.items().at(*indexOf(opened, "sub/loop"));
    EXPECT_TRUE(loop.isDir);
    EXPECT_EQ(loop.failure, engine::kDataError);
    EXPECT_FALSE(indexOf(opened, "sub/loop/hello.txt"));
    expectNeighboursRead(opened);
}

TEST(ExtReader, ExtraTimeFieldsGiveNanosecondsAndLaterEpochs) {
    // The low two bits of an extra field carry seconds beyond 2038.
    for (const bool smallInodes : {false, true}) {
        const Damaged damaged(smallInodes ? "-t ext3 -I 128" : "-t ext4");
        damaged.debugfs("sif /hello.txt mtime 1000");
        damaged.debugfs("sif /hello.txt mtime_extra 0x1d6f3455");
        const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
        ASSERT_EQ(opened.status, S_OK);
        const Item& hello = opened.items().at(*indexOf(opened, "hello.txt"));
        if (smallInodes) {
            expectTime(hello.mTime, 1000, 0);
        } else {
            expectTime(hello.mTime, 1000 + (Int64{1} << 32), 123456789);
        }
    }
}

TEST(ExtReader, EncryptedFilesAndFoldersAreUnsupportedNotDamaged) {
    const Damaged damaged("-t ext4");
    damaged.debugfs("sif /hello.txt flags 0x80800");
    damaged.debugfs("sif /sub flags 0x80800");
    const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kUnsupportedMethod);
    // Its names are ciphertext: none is listed, and the folder says why.
    EXPECT_EQ(opened.items().at(*indexOf(opened, "sub")).failure, engine::kUnsupportedMethod);
    EXPECT_FALSE(indexOf(opened, "sub/inner.txt"));
    EXPECT_EQ(resultOf(opened, "big.bin"), engine::kOK);
}

TEST(ExtReader, ASizeNoMappingReachesFailsAndAHugeHoleWithinReachStreams) {
    const Damaged damaged("-t ext4");
    // Past 2^32 blocks of 1 KiB: beyond any extent.
    damaged.debugfs("sif /hello.txt size 0x50000000000");
    // 1 GiB with 10 bytes of data: holes read as zeros, up to the size.
    damaged.debugfs("sif /sub/inner.txt size 0x40000000");
    const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(opened.items().at(*indexOf(opened, "hello.txt")).failure, engine::kDataError);
    const std::size_t inner = *indexOf(opened, "sub/inner.txt");
    EXPECT_EQ(opened.items().at(inner).size, UInt64{1} << 30);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    PasswordRequest password(nullptr);
    // Checked without an output: nothing of that size is held.
    EXPECT_TRUE(decoder->decode(static_cast<UInt32>(inner), nullptr, password).isOk());
    EXPECT_EQ(resultOf(opened, "big.bin"), engine::kOK);
}

TEST(ExtReader, AJournalLeftUnrecoveredIsNotReplayed) {
    const Damaged damaged("-t ext3");
    damaged.debugfs("feature needs_recovery");
    const OpenedFormatReader opened(makeExtReader(), damaged.bytes());
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kOK);
}

std::size_t entryInodeOffset(const Bytes& bytes, const std::string& name);

// Where debugfs says the inode of `path` lies in the image.
std::size_t inodeOffset(const Damaged& damaged, const std::string& path) {
    const fs::path out = damaged.dir.path() / "imap";
    run("debugfs -R 'imap " + path + "' " + quoted(damaged.image) +
        " 2>/dev/null | awk '/located at/ {print $4, $6}' > " + quoted(out));
    const Bytes text = readFile(out);
    std::istringstream fields(std::string(text.begin(), text.end()));
    std::string block;
    std::string offset;
    fields >> block >> offset;
    return std::stoul(block) * 1024 + std::stoul(offset, nullptr, 16);
}

TEST(ExtReader, MetadataFailingItsChecksumFailsWhatItDescribes) {
    const Damaged damaged("-t ext4 -O metadata_csum");
    Bytes bytes = damaged.bytes();
    // A permission bit of an inode; a byte of a name in a folder's block.
    bytes.at(inodeOffset(damaged, "/hello.txt")) ^= 0x04;
    bytes.at(entryInodeOffset(bytes, "leaf.bin") + 8) ^= 0x01;
    const OpenedFormatReader opened(makeExtReader(), bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kDataError);
    EXPECT_EQ(opened.items().at(*indexOf(opened, "sub/deeper")).failure, engine::kDataError);
    EXPECT_EQ(resultOf(opened, "big.bin"), engine::kOK);
}

// Where the entry naming `name` keeps its inode number.
std::size_t entryInodeOffset(const Bytes& bytes, const std::string& name) {
    for (std::size_t at = 8; at + name.size() <= bytes.size(); ++at) {
        if (bytes[at - 2] == name.size() && std::memcmp(bytes.data() + at, name.data(), name.size()) == 0) {
            return at - 8;
        }
    }
    ADD_FAILURE() << name;
    return 0;
}

TEST(ExtReader, AnEntryNamingAnInodeTheFilesystemDoesNotHaveFailsAndKeepsItsName) {
    const Damaged damaged("-t ext2");
    Bytes bytes = damaged.bytes();
    const std::size_t at = entryInodeOffset(bytes, "empty");
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = 0x7F;
    }
    const OpenedFormatReader opened(makeExtReader(), bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "empty"), engine::kDataError);
    expectNeighboursRead(opened);
}

TEST(ExtReader, ARecordLengthThatLeavesTheBlockFailsItsFolder) {
    const Damaged damaged("-t ext2");
    Bytes bytes = damaged.bytes();
    const std::size_t at = entryInodeOffset(bytes, "leaf.bin");
    bytes[at + 4] = 0xF0;
    bytes[at + 5] = 0x7F;
    const OpenedFormatReader opened(makeExtReader(), bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(opened.items().at(*indexOf(opened, "sub/deeper")).failure, engine::kDataError);
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kOK);
}

// Superblock fields (offset in the superblock, little-endian value) that no
// filesystem this image's size could have.
struct ForgedField {
    const char* name;
    std::size_t offset;
    UInt32 value;
};

class ForgedSuperblocks : public testing::TestWithParam<ForgedField> {};

TEST_P(ForgedSuperblocks, DoNotOpen) {
    Bytes bytes = readFile(kDataDir / "small.ext2");
    const std::size_t at = 1024 + GetParam().offset;
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<Byte>(GetParam().value >> (8 * i));
    }
    const OpenedFormatReader opened(makeExtReader(), bytes);
    EXPECT_EQ(opened.status, S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ForgedSuperblocks,
    testing::Values(ForgedField{"huge_blocks_count", 0x04, 0xFFFFFFF0u},
                    ForgedField{"huge_inodes_count", 0x00, 0xFFFFFFF0u},
                    ForgedField{"no_blocks_per_group", 0x20, 0}, ForgedField{"no_inodes_per_group", 0x28, 0},
                    ForgedField{"block_size_128k", 0x18, 7}, ForgedField{"bad_magic", 0x38, 0x1234},
                    ForgedField{"unknown_incompatible_feature", 0x60, 0x80000002u}),
    [](const testing::TestParamInfo<ForgedField>& info) { return std::string(info.param.name); });

// The committed images, as mke2fs wrote them from a small tree.
TEST(ExtReader, ReadsTheCommittedImages) {
    for (const char* name : {"small.ext2", "small.ext4", "inline.ext4"}) {
        SCOPED_TRACE(name);
        const OpenedFormatReader opened(makeExtReader(), readFile(kDataDir / name));
        ASSERT_EQ(opened.status, S_OK);
        std::map<std::string, std::string> tree = treeOf(opened);
        const auto text = [](const std::string& value) { return digest(Bytes(value.begin(), value.end())); };
        EXPECT_EQ(tree["hello.txt"], text("hello ext\n"));
        EXPECT_EQ(tree["dir/inner.txt"], text("inner\n"));
        EXPECT_EQ(tree["link"], "l:hello.txt");
        EXPECT_EQ(tree["hard"], text("hello ext\n"));
        EXPECT_EQ(tree["empty"], text(""));
        // In inline.ext4 its last 30 bytes lie in the "system.data" attribute.
        std::string tail;
        for (int i = 0; i < 9; ++i) {
            tail += "0123456789";
        }
        EXPECT_EQ(tree["tail.txt"], text(tail));
    }
}

TEST(ExtReader, InlineDataWhoseAttributeLeavesTheInodeFails) {
    Bytes bytes = readFile(kDataDir / "inline.ext4");
    // tail.txt's "system.data" entry: name length 4, index 7 (system),
    // value size 30, name "data". Its value now runs past the inode.
    const Byte entry[] = {4, 7};
    bool found = false;
    for (std::size_t at = 0; at + 20 <= bytes.size() && !found; ++at) {
        if (std::memcmp(bytes.data() + at, entry, 2) == 0 && bytes[at + 8] == 30 &&
            std::memcmp(bytes.data() + at + 16, "data", 4) == 0) {
            bytes[at + 8] = 0xF0;
            found = true;
        }
    }
    ASSERT_TRUE(found);
    const OpenedFormatReader opened(makeExtReader(), bytes);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(resultOf(opened, "tail.txt"), engine::kDataError);
    EXPECT_EQ(resultOf(opened, "hello.txt"), engine::kOK);
}

TEST(ExtReader, EveryCutOfAnImageOpensOrFailsCleanly) {
    const Bytes whole = readFile(kDataDir / "small.ext4");
    for (std::size_t size = 0; size < whole.size(); size += 997) {
        const OpenedFormatReader opened(makeExtReader(), Bytes(whole.begin(), whole.begin() + size));
        EXPECT_TRUE(opened.status == S_OK || opened.status == S_FALSE);
        if (opened.status == S_OK) {
            decodeAll(opened);  // each item reads or fails; none crashes
        }
    }
}

TEST(ExtReader, BitFlipsAnywhereNeverCrash) {
    const Bytes whole = readFile(kDataDir / "small.ext4");
    UInt32 seed = 1;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = whole;
        for (int flip = 0; flip < 8; ++flip) {
            seed = seed * 1103515245u + 12345u;
            // Most of the metadata lies in the first 16 KiB.
            const std::size_t at = (seed >> 8) % std::min<std::size_t>(bytes.size(), 16384);
            bytes[at] ^= static_cast<Byte>(1u << (seed & 7));
        }
        const OpenedFormatReader opened(makeExtReader(), bytes);
        if (opened.status == S_OK) {
            decodeAll(opened);
        }
    }
}

}  // namespace
}  // namespace enginelib
