// The exFAT reader through the FormatReader interface: the committed volume
// (tests/data/fat/small.exfat: mkfs.exfat formatted it, the Python
// fixtures filled it, fsck.exfat passed it) and that volume damaged: set
// checksums, chains that loop or leave the heap, folders that hold
// themselves, cut images, forged geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/item.h"
#include "enginelib/formats/exfat/exfat_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;
using enginetest::decodeAll;
using enginetest::readFile;
namespace fs = std::filesystem;

// Opens an exFAT volume from memory, intact or with chosen bytes changed, and checks which items
// are listed, which fail and what they decode to. Layout reads the geometry from the boot sector,
// setOf() uses it to find a file's directory entries, and the tests patch the image at offsets
// from there. A set of entries carries a checksum, so a test that aims at another fault calls
// recomputeChecksum() after its change, before the image is opened. Damage should stay with the
// item it hits, while its neighbours still read.
const fs::path kDataDir = TOBRIN_FAT_DATA_DIR;
constexpr std::size_t kVolumeSize = 2 * 1024 * 1024;
// The literals are split after some escapes because a hex escape takes as many hex digits as
// follow: the "e" and "c" of the text would otherwise become part of the byte before them.
const std::string kGruesse = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xC3\xBCn\xC3\xAF" "code.txt";
// One File Name entry holds 15 characters, so these 67 need five.
const std::string kLongName = "a long name that needs several file name entries to hold it all.txt";

// The committed volume is cut after its last used cluster; the rest of its
// 2 MiB is free clusters of zeros.
Bytes smallVolume() {
    Bytes image = readFile(kDataDir / "small.exfat");
    image.resize(kVolumeSize);
    return image;
}

OpenedFormatReader openExFat(Bytes image) { return OpenedFormatReader(makeExFatReader(), std::move(image)); }

// An item without a path gives an empty string instead of reading an empty optional.
std::string pathOf(const Item& item) { return item.path ? platform::toUtf8(*item.path) : std::string(); }

// Sorted by path, not in the volume's order; if two items had the same path, the later index would
// win.
std::map<std::string, UInt32> indexByPath(const OpenedFormatReader& opened) {
    std::map<std::string, UInt32> indices;
    for (UInt32 i = 0; i < opened.items().size(); ++i) {
        indices[pathOf(opened.items()[i])] = i;
    }
    return indices;
}

// A time as one number (0: none), to compare.
UInt64 ticks(const std::optional<FILETIME>& time) {
    // The high half is widened to 64 bits before the shift, which would otherwise lose it. A
    // missing time becomes 0 and so differs from the real times it is compared with.
    return time ? UInt64{time->dwHighDateTime} << 32 | time->dwLowDateTime : 0;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What exfat_fixtures.py writes.
std::map<std::string, Bytes> expectedFiles() {
    // i * 7 alone repeats every 256 bytes, so 4 KiB blocks would look the same. Adding i / 4096
    // makes them differ: byte 0 is 0 and byte 4096 is 1. Clusters read in the wrong order
    // therefore show.
    Bytes big(3 * 4096 + 100);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<Byte>(i * 7 + i / 4096);
    }
    Bytes inner;
    for (int r = 0; r < 20; ++r) {
        for (int i = 0; i < 256; ++i) {
            inner.push_back(static_cast<Byte>(i));
        }
    }
    // The size is 8000, of which only the first 5000 bytes carry data; the remaining 3000 must
    // read as zeros.
    Bytes half(5000, 'W');
    half.resize(8000, 0);
    return {
        {"hello.txt", text("hello, exFAT\n")},
        {"empty", {}},
        {"sub/inner.bin", inner},
        {"fragmented.bin", big},
        {kGruesse, text("Gr\xC3\xBC\xC3\x9F" "e\n")},
        {"half written.bin", half},
        {kLongName, text("long\n")},
    };
}

// The geometry, from the boot sector.
struct Layout {
    // Sector and cluster size are stored as powers of two, and the FAT and heap offsets in
    // sectors. Shifts and products are done in 64 bits.
    explicit Layout(const Bytes& image)
        : sectorSize(UInt64{1} << image[108]),
          clusterSize(sectorSize << image[109]),
          fatOffset(sectorSize * le32(image.data() + 80)),
          heapOffset(sectorSize * le32(image.data() + 88)),
          rootCluster(le32(image.data() + 96)) {}

    // Cluster numbers start at 2, so cluster 2 lies at heapOffset and cluster 5 three clusters
    // further. Numbers below 2 are not valid here, as the subtraction would wrap.
    UInt64 clusterOffset(UInt32 cluster) const { return heapOffset + UInt64{cluster - 2} * clusterSize; }

    // Members are initialized in the order declared here, and the later ones are computed from
    // sectorSize, so it must stay first.
    UInt64 sectorSize, clusterSize, fatOffset, heapOffset;
    UInt32 rootCluster;
};

// The offset of the File entry of the set whose name starts with `prefix`
// (ASCII) in the folder at `folder`.
std::size_t setOf(const Bytes& image, UInt64 folder, UInt64 size, const std::string& prefix) {
    // Entries are 32 bytes, and 0x85 is a File entry in use. The name starts in the set's third
    // entry, at 64, after a type and a flags byte; the low byte of each UTF-16 unit is enough for
    // ASCII. Only that entry is compared, hence the limit of 15 characters. If nothing matches,
    // the test is marked as failed but goes on with offset 0.
    for (std::size_t at = folder; at < folder + size; at += 32) {
        if (image[at] != 0x85) {
            continue;
        }
        std::string name;
        for (std::size_t i = 0; i < prefix.size() && i < 15; ++i) {
            name += static_cast<char>(image[at + 64 + 2 + 2 * i]);
        }
        if (name == prefix.substr(0, 15)) {
            return at;
        }
    }
    ADD_FAILURE() << "no set " << prefix;
    return 0;
}

// The Stream Extension entry is the second of the set, at 32, and keeps the first cluster at its
// offset 20.
UInt32 firstClusterOf(const Bytes& image, std::size_t set) { return le32(image.data() + set + 32 + 20); }

// Writes little-endian and leaves checksums alone; for a field inside a set, call
// recomputeChecksum() afterwards unless a bad checksum is wanted.
void put32(Bytes& image, std::size_t at, UInt32 value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<Byte>(value >> (8 * i));
    }
}

// The set checksum of the set at `set`, after a change to its fields.
void recomputeChecksum(Bytes& image, std::size_t set) {
    // Byte 1 of the File entry counts the entries that follow it. With a count of 2 the set is 3 *
    // 32 = 96 bytes.
    const std::size_t size = (image[set + 1] + 1) * 32;
    UInt16 sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes 2 and 3 hold the checksum itself, so they cannot be part of the sum.
        if (i != 2 && i != 3) {
            // Rotates the 16-bit sum right by one and adds the next byte. For a set starting 0x85,
            // 2 the sum is 0x0085 and then 0x8000 + 0x42 + 2 = 0x8044.
            sum = static_cast<UInt16>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + image[set + i]);
        }
    }
    image[set + 2] = static_cast<Byte>(sum);
    image[set + 3] = static_cast<Byte>(sum >> 8);
}

// Times are stored as local time with a UTC offset, and the expected values are in UTC: 03:04:06
// at +02:00 is 01:04:06, or 1577927046 seconds. A file's time also has a field in steps of 10 ms,
// which adds the last second here.
TEST(ExFatReader, ListsAndReadsTheCommittedVolume) {
    const OpenedFormatReader opened = openExFat(smallVolume());
    ASSERT_EQ(opened.status, S_OK);
    std::vector<std::string> paths;
    for (const Item& item : opened.items()) {
        paths.push_back(pathOf(item));
    }
    // The folder's order; the bitmap, the up-case table, the label and the
    // deleted gone.txt are no items.
    EXPECT_EQ(paths, (std::vector<std::string>{"hello.txt", "empty", "sub", "sub/inner.bin", "fragmented.bin",
                                               kGruesse, "half written.bin", kLongName}));
    const std::map<std::string, Bytes> expected = expectedFiles();
    const std::map<UInt32, Decoded> decoded = decodeAll(opened);
    for (const auto& [path, index] : indexByPath(opened)) {
        // expected.at() throws for a path that expectedFiles() does not have, so a new file on the
        // volume needs an entry there.
        const Item& item = opened.items()[index];
        EXPECT_FALSE(item.failure.has_value()) << path;
        if (path == "sub") {
            EXPECT_TRUE(item.isDir);
            EXPECT_EQ(item.attrib, 0x10u);
            // 2020-01-02 03:04:06 at +02:00.
            EXPECT_EQ(ticks(item.mTime), ticks(fileTimeFrom(1577927046, 0)));
            continue;
        }
        EXPECT_TRUE(item.isRegularFile) << path;
        EXPECT_EQ(item.attrib, 0x20u) << path;
        // 2021-06-15 12:34:57 at +02:00 (56 s and 100 ten-millisecond steps).
        EXPECT_EQ(ticks(item.mTime), ticks(fileTimeFrom(1623753297, 0))) << path;
        EXPECT_EQ(item.size, expected.at(path).size()) << path;
        ASSERT_EQ(decoded.count(index), 1u) << path;
        EXPECT_TRUE(decoded.at(index).outcome.isOk()) << path;
        EXPECT_TRUE(decoded.at(index).data == expected.at(path)) << path;
    }
}

TEST(ExFatReader, ASetWhoseChecksumFailsIsAFailingItem) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t hello = setOf(image, layout.clusterOffset(layout.rootCluster), layout.clusterSize, "hello.txt");
    // The flip turns the size 13 into 12, which is plausible by itself: only the checksum gives
    // the damage away.
    image[hello + 32 + 24] ^= 0x01;  // its size, which the checksum covers
    const OpenedFormatReader opened = openExFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    ASSERT_EQ(indices.count("hello.txt"), 1u);
    EXPECT_EQ(opened.items()[indices.at("hello.txt")].failure, engine::kDataError);
    EXPECT_FALSE(opened.items()[indices.at("empty")].failure.has_value());
}

TEST(ExFatReader, AFolderWhoseSetFailsIsNotEntered) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t sub = setOf(image, layout.clusterOffset(layout.rootCluster), layout.clusterSize, "sub");
    // Here the stored checksum changes and the fields stay intact. The folder is still listed as a
    // folder, but its contents are not, because its cluster and size cannot be relied on.
    image[sub + 2] ^= 0x01;
    const OpenedFormatReader opened = openExFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    ASSERT_EQ(indices.count("sub"), 1u);
    EXPECT_TRUE(opened.items()[indices.at("sub")].isDir);
    EXPECT_EQ(opened.items()[indices.at("sub")].failure, engine::kDataError);
    EXPECT_EQ(indices.count("sub/inner.bin"), 0u);
}

// A set whose name cannot be read is skipped; the folder says it lost one.
TEST(ExFatReader, ASetWithoutANameMarksItsFolder) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const std::size_t sub = setOf(image, layout.clusterOffset(layout.rootCluster), layout.clusterSize, "sub");
    const UInt64 subFolder = layout.clusterOffset(firstClusterOf(image, sub));
    const std::size_t inner = setOf(image, subFolder, layout.clusterSize, "inner.bin");
    // With its name lost, the set cannot be listed as a failing item like hello.txt above, so the
    // failure goes to "sub", the folder that held it.
    image[inner + 64] = 0xC5;  // no File Name entry
    const OpenedFormatReader opened = openExFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    EXPECT_EQ(opened.items()[indices.at("sub")].failure, engine::kDataError);
    EXPECT_EQ(indices.count("sub/inner.bin"), 0u);
}

TEST(ExFatReader, DamagedChainsFailTheirFileOnly) {
    const Bytes original = smallVolume();
    const Layout layout(original);
    const UInt64 root = layout.clusterOffset(layout.rootCluster);
    const std::size_t fragmented = setOf(original, root, layout.clusterSize, "fragmented.bin");
    const std::size_t hello = setOf(original, root, layout.clusterSize, "hello.txt");
    struct Case {
        const char* name;
        std::size_t at;
        UInt32 value;
        const char* failing;
    };
    // A FAT entry is 4 bytes, indexed by cluster number, and names the next cluster of the chain.
    // This is the entry of the file's first cluster, so writing the cluster's own number there
    // makes a loop. hello.txt is stored without a chain, so its case changes the first cluster in
    // its set instead.
    const UInt64 fragmentedFat = layout.fatOffset + 4 * firstClusterOf(original, fragmented);
    const Case cases[] = {
        {"a chain that loops", fragmentedFat, firstClusterOf(original, fragmented), "fragmented.bin"},
        {"a chain that ends early", fragmentedFat, 0xFFFFFFFF, "fragmented.bin"},
        {"a chain to a free cluster", fragmentedFat, 0, "fragmented.bin"},
        {"a chain out of the heap", fragmentedFat, 0x00FFFFFF, "fragmented.bin"},
        {"contiguous clusters out of the heap", hello + 32 + 20, 0xFFFFFF00, "hello.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = original;
        put32(image, c.at, c.value);
        // The FAT lies before the cluster heap, so an offset past the root folder's start means a
        // field of hello.txt's set. Without a new checksum, that case would fail on the checksum
        // and never test the cluster. FAT entries are not covered by it.
        if (c.at > root) {
            recomputeChecksum(image, hello);  // only the cluster is wrong
        }
        const OpenedFormatReader opened = openExFat(image);
        ASSERT_EQ(opened.status, S_OK);
        const std::map<UInt32, Decoded> decoded = decodeAll(opened);
        for (const auto& [path, index] : indexByPath(opened)) {
            if (opened.items()[index].isDir) {
                continue;
            }
            const Item& item = opened.items()[index];
            // The damage may be noticed while listing or only while decoding; either is accepted.
            // The file named in the case must fail with a data error, and the others must read.
            const Int32 result = item.failure ? *item.failure : decoded.at(index).outcome.result();
            EXPECT_EQ(result, path == c.failing ? engine::kDataError : engine::kOK) << path;
        }
    }
}

TEST(ExFatReader, AFolderThatHoldsTheRootFails) {
    Bytes image = smallVolume();
    const Layout layout(image);
    const UInt64 root = layout.clusterOffset(layout.rootCluster);
    const std::size_t sub = setOf(image, root, layout.clusterSize, "sub");
    // "sub" now starts at the root's own cluster, so entering it would list the root again inside
    // itself without end.
    put32(image, sub + 32 + 20, layout.rootCluster);
    recomputeChecksum(image, sub);  // only the loop is wrong
    const OpenedFormatReader opened = openExFat(image);
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    EXPECT_EQ(opened.items()[indices.at("sub")].failure, engine::kDataError);
    EXPECT_EQ(indices.count("sub/hello.txt"), 0u);
}

TEST(ExFatReader, CutAndForgedVolumesFailCleanly) {
    const Bytes original = smallVolume();
    // A cut volume may open or be refused. If it opens, an item that decodes with success must
    // have its full size, so a shortened file cannot pass as whole.
    for (std::size_t size : {0, 511, 512, 12288, 16384, 20000, 30000, 50000, 86015}) {
        SCOPED_TRACE(size);
        const OpenedFormatReader opened = openExFat(Bytes(original.begin(), original.begin() + size));
        if (opened.status == S_OK) {
            for (const auto& [index, got] : decodeAll(opened)) {
                if (got.outcome.isOk()) {
                    EXPECT_EQ(got.data.size(), opened.items()[index].size.value_or(0));
                }
            }
        } else {
            EXPECT_EQ(opened.status, S_FALSE);
        }
    }
    // A cluster count of four billion over 2 MiB.
    Bytes huge = original;
    // Offset 92 is the cluster count and 84 the FAT's length in sectors. The length is raised too,
    // so that it has room for 4 bytes per claimed cluster.
    put32(huge, 92, 0xFFFFFFF0);
    put32(huge, 84, 0x7FFFFFFF);
    const OpenedFormatReader forged = openExFat(huge);
    // No result is asserted, here or in the loop below over the 512 bytes of the boot sector: the
    // test asks only that opening and decoding come to an end without a crash.
    if (forged.status == S_OK) {
        decodeAll(forged);
    }
    for (std::size_t at = 0; at < 512; ++at) {
        const OpenedFormatReader opened = openExFat(enginetest::flipped(original, at));
        if (opened.status == S_OK) {
            decodeAll(opened);
        }
    }
}

}  // namespace
}  // namespace enginelib
