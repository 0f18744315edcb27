// The NTFS reader, driven through the FormatReader interface over the
// volumes in tests/data/ntfs (tests/data/ntfs/make_fixtures.py: mkntfs, then
// ntfs-3g filled them with links, alternate streams, sparse and compressed
// files, a file whose names spill into extension records), at 512-byte and
// 4 KiB clusters; and over copies damaged by hand, which must fail the
// damaged items only, or not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/ntfs/lznt1.h"
#include "enginelib/formats/ntfs/ntfs_reader.h"
#include "enginelib/registry.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using enginetest::decodeAll;
using enginetest::readFile;
namespace fs = std::filesystem;

// Set by the build as a path to the folder that holds the volume images; the tests read from it
// and put their own output in a temporary folder or in memory.
const fs::path kDataDir = TOBRIN_NTFS_DATA_DIR;

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// The contents make_fixtures.py wrote.
std::map<std::string, Bytes> expectedFiles() {
    // Keys are full paths with forward slashes, and a named stream follows its file after a colon.
    // Both fixture volumes are compared with this one map, so they must hold the same tree.
    std::map<std::string, Bytes> files;
    files["a.txt"] = files["hard"] = text("hello\n");
    // A hard link names the same file: its streams too.
    files["a.txt:ads"] = files["hard:ads"] = text("stream data\n");
    files["empty"] = {};
    files["sub/deep/in.txt"] = text("inner\n");
    Bytes big(40000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The i / 251 term keeps equal-sized clusters from being alike: i * 7 alone repeats every
        // 256 bytes, so every 512-byte cluster would match. With it, byte 0 is 0 and byte 512 is
        // 2, and a cluster read from the wrong place shows.
        big[i] = static_cast<Byte>((i * 7 + i / 251) & 0xFF);
    }
    files["big.bin"] = big;
    Bytes sparse(200000, 0);
    const std::string tail = "after the hole";
    // The 14 bytes of text end at 150014, so the file has zeros before them and 49986 more after
    // them, up to its size of 200000.
    std::copy(tail.begin(), tail.end(), sparse.begin() + 150000);
    files["sparse"] = sparse;
    // Names and contents are spelled as UTF-8 bytes, the form pathOf yields. A hex escape takes in
    // all hex digits that follow it, so a letter from a to f straight after one would need a split
    // literal.
    files["h\xC3\xA9llo w\xC3\xB6rld.txt"] = text("\xC3\xBCn\xC3\xAF\n");
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
        lines += "line " + std::to_string(i) + " of compressible text\n";
    }
    files["comp/text.txt"] = text(lines);
    Bytes noise;
    UInt32 seed = 1;
    for (int i = 0; i < 70000; ++i) {
        // Unsigned 32-bit arithmetic wraps, which the sequence relies on. The first seed becomes
        // 0x41C67EA6 and gives the byte 0xC6. Such bytes hardly compress, so this file exercises
        // units kept uncompressed inside a compressed file.
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<Byte>(seed >> 16));
    }
    files["comp/noise.bin"] = noise;
    Bytes holes(300004, 0);
    // NTFS compresses in units of 16 clusters, 64 KiB at 4 KiB clusters. The zeros from 70000 to
    // 300000 cover the units at 131072 and 196608 whole, so there is room for real holes between
    // compressed data even at the larger cluster size.
    std::fill(holes.begin(), holes.begin() + 70000, Byte{'A'});
    std::copy_n("tail", 4, holes.begin() + 300000);
    files["comp/holes.bin"] = holes;
    files["links/target.txt"] = text("many names\n");
    for (int i = 0; i < 40; ++i) {
        char name[64];
        // Each file name has 40 characters, 80 bytes in UTF-16, so the 40 names take 3200 bytes
        // before any headers. That is more than a 1024-byte record holds, which forces extension
        // records.
        std::snprintf(name, sizeof name, "links/name_%02d_padded_to_a_longer_file_name.txt", i);
        files[name] = text("many names\n");
    }
    for (int i = 0; i < 150; ++i) {
        char name[32];
        // The names alone take 150 * 26 = 3900 bytes in UTF-16, too much for an index kept inside
        // the folder's 1024-byte record. Each file holds its own number without padding, "7" for
        // entry_007.txt, so swapped files show.
        std::snprintf(name, sizeof name, "sub/entry_%03d.txt", i);
        files[name] = text(std::to_string(i));
    }
    return files;
}

std::string pathOf(const Item& item) { return platform::toUtf8(*item.path); }

// The caller must look at the status before the items: the damage tests expect some images to be
// refused.
std::unique_ptr<OpenedFormatReader> openVolume(const Bytes& image) {
    return std::make_unique<OpenedFormatReader>(makeNtfsReader(), image);
}

class NtfsFixtures : public testing::TestWithParam<const char*> {};

// The listing is sorted into folders, links and files, and each group is compared in full, so both
// a missing and an unexpected item fail the test.
TEST_P(NtfsFixtures, ListsAndReadsWhatNtfs3gWrote) {
    const auto opened = openVolume(readFile(kDataDir / GetParam()));
    ASSERT_EQ(opened->status, S_OK);
    const std::map<std::string, Bytes> expected = expectedFiles();
    const auto decoded = decodeAll(*opened);
    std::map<std::string, Bytes> files;
    std::map<std::string, std::string> links;
    std::vector<std::string> folders;
    for (UInt32 index = 0; index < opened->items().size(); ++index) {
        const Item& item = opened->items()[index];
        const std::string path = pathOf(item);
        EXPECT_FALSE(item.failure) << path;
        EXPECT_TRUE(item.mTime.has_value()) << path;
        // A link to a folder must not be reported as a folder itself: "dirlink" and "junction" are
        // expected among the links, and this branch would take them first.
        if (item.isDir) {
            folders.push_back(path);
            // 0x10 is the Windows directory attribute.
            EXPECT_TRUE(item.attrib && (*item.attrib & 0x10)) << path;
        } else if (item.linkTarget) {
            links[path] = *item.linkTarget;
            // A link's size is the length of its target in bytes, 5 for "a.txt".
            EXPECT_EQ(item.size, item.linkTarget->size());
        } else {
            ASSERT_TRUE(decoded.count(index)) << path;
            EXPECT_TRUE(decoded.at(index).outcome.isOk()) << path;
            EXPECT_EQ(item.size, decoded.at(index).data.size()) << path;
            files[path] = decoded.at(index).data;
        }
    }
    // The comparison includes order, so folders must be listed in this sequence, a parent before
    // its child.
    EXPECT_EQ(folders, (std::vector<std::string>{"comp", "links", "sub", "sub/deep"}));
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"dirlink", "sub/deep"},
                                                          {"link", "a.txt"},
                                                          {"winlink", "sub/deep/in.txt"},
                                                          {"junction", "C:/Users/Public"}}));
    for (const auto& [path, data] : expected) {
        ASSERT_TRUE(files.count(path)) << "missing " << path;
        EXPECT_TRUE(files.at(path) == data) << path;
    }
    // The volume's own metadata files, such as $MFT, would turn up here if the reader listed them.
    for (const auto& [path, data] : files) {
        EXPECT_TRUE(expected.count(path)) << "extra " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsFixtures, testing::Values("clusters512.ntfs", "clusters4096.ntfs"));

// A virtual disk holding a bare volume (no partition table) reads as the
// volume's files, as the volume itself does.
TEST(NtfsInVirtualDisks, AVolumeInAVhdOrQcow2ReadsAsItsFiles) {
    struct Case {
        Byte id;
        const char* options;
    };
    enginetest::TempDir dir;
    const fs::path raw = kDataDir / "clusters512.ntfs";
    // The fixed form keeps the volume in one piece, while the other two map it through block
    // tables, so the NTFS reader's offsets have to pass through that mapping.
    for (const Case& c : {Case{0xDC, "-O vpc -o subformat=fixed"}, Case{0xDC, "-O vpc -o subformat=dynamic"},
                          Case{0xCA, "-O qcow2"}}) {
        const fs::path image = dir.path() / "disk";
        // The same path serves each round; removing the file keeps a failed conversion from being
        // tested against the previous round's image.
        fs::remove(image);
        enginetest::run("qemu-img convert -f raw " + std::string(c.options) + " " + enginetest::quoted(raw) + " " +
                        enginetest::quoted(image));
        const OpenedFormatReader opened(createReaderForId(c.id), readFile(image));
        ASSERT_EQ(opened.status, S_OK) << c.options;
        const auto found = std::find_if(opened.items().begin(), opened.items().end(),
                                        [](const Item& item) { return item.path == u"comp/text.txt"; });
        ASSERT_NE(found, opened.items().end()) << c.options;
        // An item's position in the listing is the index the decoder takes.
        const auto index = static_cast<UInt32>(found - opened.items().begin());
        const enginetest::Decoded decoded = decode(opened, index);
        EXPECT_TRUE(decoded.outcome.isOk()) << c.options;
        EXPECT_TRUE(decoded.data == expectedFiles().at("comp/text.txt")) << c.options;
    }
}

// ---- LZNT1 ----------------------------------------------------------------

// Chunks by hand: "abc" as literals, then a back-reference of 9 bytes at
// distance 3 (the offset takes 4 bits this early in a chunk).
TEST(Lznt1, DecodesChunksAndRefusesReferencesBeforeTheStart) {
    struct Case {
        const char* what;
        Bytes input;
        bool decodes;
        std::string output;
    };
    // The header 0xB005 marks a compressed chunk with 5 + 1 = 6 bytes after it. In the flag byte
    // 0x08, bits 0 to 2 announce literals and bit 3 a reference. The reference 0x2006 has 2 in its
    // upper 4 bits, distance 3, and 6 in its lower 12, length 9, so the output is 3 + 9 = 12
    // bytes.
    const Bytes compressed{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    // The header 0x3002 has its top bit clear, so the 2 + 1 = 3 bytes after it are copied as they
    // are.
    const Bytes stored{0x02, 0x30, 'x', 'y', 'z'};
    const std::vector<Case> cases{
        {"compressed", compressed, true, "abcabcabcabc"},
        // Each chunk holds 4096 bytes of output; one that ends early leaves zeros.
        {"stored after compressed", enginetest::join({compressed, stored}), true,
         "abcabcabcabc" + std::string(4096 - 12, '\0') + "xyz"},
        {"an end marker stops the unit", enginetest::join({compressed, Bytes{0, 0}, stored}), true, "abcabcabcabc"},
        {"a reference before the chunk's start", Bytes{0x03, 0xB0, 0x01, 0x00, 0x20}, false, ""},
        {"a chunk longer than its input", Bytes{0x40, 0xB0, 0x00, 'a'}, false, ""},
        {"a reference cut short", Bytes{0x02, 0xB0, 0x02, 'a', 0x00}, false, ""},
    };
    for (const Case& c : cases) {
        // Room for two chunks of 4096 bytes, enough for the longest case, whose second chunk
        // starts at 4096.
        Bytes output(8192, 0);
        EXPECT_EQ(ntfs::decompressLznt1(c.input.data(), c.input.size(), output.data(), output.size()), c.decodes)
            << c.what;
        if (c.decodes) {
            Bytes expected(c.output.begin(), c.output.end());
            // The whole buffer is compared, so anything written past the expected text fails too.
            // After an end marker, "xyz" at 4096 would show this way.
            expected.resize(output.size(), 0);
            EXPECT_TRUE(output == expected) << c.what;
        }
    }
}

// ---- Damage ---------------------------------------------------------------

constexpr std::size_t kRecordSize = 1024;

// The offset of the file record whose $FILE_NAME is `name`.
std::size_t recordOf(const Bytes& image, const std::u16string& name) {
    // Names are stored as UTF-16 little-endian, so the needle holds the low byte of each unit
    // first.
    std::string needle;
    for (const char16_t c : name) {
        needle += static_cast<char>(c & 0xFF);
        needle += static_cast<char>(c >> 8);
    }
    // Records are looked for at multiples of 1024 from the image's start. The name may match
    // anywhere in a record, even inside a longer name or a folder's index entry, and the first
    // match wins, so callers need a name that no earlier record contains.
    for (std::size_t offset = 0; offset + kRecordSize <= image.size(); offset += kRecordSize) {
        if (std::memcmp(image.data() + offset, "FILE", 4) == 0 &&
            std::search(image.begin() + offset, image.begin() + offset + kRecordSize, needle.begin(),
                        needle.end()) != image.begin() + offset + kRecordSize) {
            return offset;
        }
    }
    ADD_FAILURE() << "no record for the name";
    return 0;
}

// The offset of the first attribute of `type` in the record at `record`
// (fixups not applied: the fields tested lie before the first stride's end).
std::size_t attributeOf(const Bytes& image, std::size_t record, UInt32 type) {
    // Bytes 20 and 21 of a record give the offset of its first attribute. Each attribute starts
    // with its type, then its total length at byte 4, which leads to the next one. The type asked
    // for must be present, because the loop ends on a match alone.
    std::size_t offset = record + le16(image.data() + record + 20);
    while (le32(image.data() + offset) != type) {
        offset += le32(image.data() + offset + 4);
    }
    return offset;
}

struct Outcomes {
    HRESULT status = E_FAIL;
    std::map<std::string, Int32> failures;  // listed or decoded, by path
    std::size_t items = 0;
};

// Opens the image and decodes everything, then keeps the failures by path. A failure set in the
// listing takes precedence over the decoder's result, and an item with neither is left out, so
// comparing the whole map also proves that the other items did not fail.
Outcomes outcomesOf(const Bytes& image) {
    Outcomes outcomes;
    const auto opened = openVolume(image);
    outcomes.status = opened->status;
    if (opened->status != S_OK) {
        return outcomes;
    }
    outcomes.items = opened->items().size();
    const auto decoded = decodeAll(*opened);
    for (UInt32 index = 0; index < opened->items().size(); ++index) {
        const Item& item = opened->items()[index];
        if (item.failure) {
            outcomes.failures[pathOf(item)] = *item.failure;
        } else if (decoded.count(index) && !decoded.at(index).outcome.isOk()) {
            outcomes.failures[pathOf(item)] = decoded.at(index).outcome.result();
        }
    }
    return outcomes;
}

// Each call reads a fresh copy that a test may damage. The tests' fixed numbers, such as the
// forged run length and the cut sizes, fit this volume's 512-byte clusters.
Bytes fixture() { return readFile(kDataDir / "clusters512.ntfs"); }

TEST(NtfsDamage, ARecordFailingItsFixupsFailsThatFileOnly) {
    Bytes image = fixture();
    const std::size_t record = recordOf(image, u"big.bin");
    image[record + 510] ^= 0xFF;  // the first stride's sequence number
    const Outcomes outcomes = outcomesOf(image);
    ASSERT_EQ(outcomes.status, S_OK);
    // The file is still expected by name although its own record is unusable: the parent folder's
    // index entry carries a copy of the name.
    EXPECT_EQ(outcomes.failures, (std::map<std::string, Int32>{{"big.bin", engine::kDataError}}));
}

TEST(NtfsDamage, AFolderWhoseRecordIsDamagedIsListedAsFailing) {
    Bytes image = fixture();
    // Bytes 1022 and 1023 end the record's second 512-byte stride, where its sequence number is
    // stored. With the folder's index unusable, the folder itself is the expected failure and
    // in.txt below it is not.
    image[recordOf(image, u"deep") + 1022] ^= 0xFF;
    const Outcomes outcomes = outcomesOf(image);
    ASSERT_EQ(outcomes.status, S_OK);
    EXPECT_EQ(outcomes.failures, (std::map<std::string, Int32>{{"sub/deep", engine::kDataError}}));
}

TEST(NtfsDamage, RunsOutsideTheVolumeOrImageFailTheirFile) {
    struct Case {
        const char* what;
        std::size_t cut;  // 0: keep the image's length
        bool forgeRun;
    };
    for (const Case& c : {Case{"run past the volume", 0, true}, Case{"image cut before the data", 900000, false}}) {
        Bytes image = fixture();
        const std::size_t data = attributeOf(image, recordOf(image, u"big.bin"), 0x80);
        if (c.forgeRun) {
            // One run of 0x50 clusters at cluster 0x7FFFFF: far past the end.
            const std::size_t pairs = data + le16(image.data() + data + 32);
            // The byte 0x31 announces one length byte and three offset bytes, and the final zero
            // ends the list. 0x50 clusters of 512 bytes make 40960, enough for the 40000-byte
            // file, so the run fails for its position and not for being short. The offset is
            // signed, and 0x7F on top keeps it positive.
            const Byte run[] = {0x31, 0x50, 0xFF, 0xFF, 0x7F, 0x00};
            std::copy(std::begin(run), std::end(run), image.begin() + pairs);
        }
        if (c.cut != 0) {
            image.resize(c.cut);
        }
        const Outcomes outcomes = outcomesOf(image);
        ASSERT_EQ(outcomes.status, S_OK) << c.what;
        // Other files may lose data to the cut as well, so just these two are checked. The 6 bytes
        // of a.txt are small enough to live in its record and do not depend on the runs.
        EXPECT_EQ(outcomes.failures.count("big.bin"), 1u) << c.what;
        EXPECT_EQ(outcomes.failures.count("a.txt"), 0u) << c.what;
    }
}

TEST(NtfsDamage, AForgedHugeSizeIsNotBackedByRunsAndFails) {
    Bytes image = fixture();
    const std::size_t data = attributeOf(image, recordOf(image, u"big.bin"), 0x80);
    for (const std::size_t field : {40, 48, 56}) {  // allocated, data and initialized sizes
        // Each field becomes 0x0FFFFFFFFFFFFFFF, stored low byte first. It stays positive as a
        // signed number, and the three sizes agree with each other, so the contradiction lies
        // between them and the runs. Reserving memory by this size would ask for about 2^60 bytes.
        std::fill_n(image.begin() + data + field, 7, Byte{0xFF});
        image[data + field + 7] = 0x0F;
    }
    const Outcomes outcomes = outcomesOf(image);
    ASSERT_EQ(outcomes.status, S_OK);
    EXPECT_EQ(outcomes.failures, (std::map<std::string, Int32>{{"big.bin", engine::kDataError}}));
}

TEST(NtfsDamage, AFolderIndexNamingItsOwnParentIsACycleEnteredOnce) {
    Bytes image = fixture();
    // sub/deep's index names in.txt; point that entry at sub's record
    // instead: the walk must list sub again as a folder, once, and stop.
    const std::size_t deep = recordOf(image, u"deep");
    const std::size_t sub = recordOf(image, u"sub");
    // Record numbers here fit in 32 bits, so the two upper bytes of the 6-byte number written
    // below come out as zero.
    const UInt64 subNumber = le32(image.data() + sub + 44);  // the record's own number
    const std::size_t root = attributeOf(image, deep, 0x90);
    // Byte 20 of the attribute gives its content's offset. The content begins with a 16-byte index
    // root header, then an index header whose first field is the distance from itself to the first
    // entry. With content at 32 and a distance of 16, the entry lies at root + 32 + 16 + 16 = root
    // + 64.
    const std::size_t entries = root + le16(image.data() + root + 20) + 16 + le32(image.data() + root + le16(image.data() + root + 20) + 16);
    // An index entry opens with a file reference: 6 bytes of record number, low byte first, then 2
    // bytes of sequence number.
    for (int i = 0; i < 6; ++i) {
        image[entries + i] = static_cast<Byte>(subNumber >> (8 * i));
    }
    image[entries + 6] = image[entries + 7] = 0;  // any sequence number
    const Outcomes outcomes = outcomesOf(image);
    ASSERT_EQ(outcomes.status, S_OK);
    EXPECT_EQ(outcomes.failures, (std::map<std::string, Int32>{{"sub/deep/in.txt", engine::kDataError}}));
}

TEST(NtfsDamage, TruncatedImagesNeverCrash) {
    const Bytes image = fixture();
    // The sizes run from an empty image through part of a boot sector and exactly one sector to
    // cuts further into the volume. Whatever still opens is also decoded by outcomesOf, though
    // which items fail is left open.
    for (const std::size_t size : {0, 100, 512, 8192, 20000, 70000, 300000, 600000}) {
        const Bytes cut(image.begin(), image.begin() + std::min(size, image.size()));
        const Outcomes outcomes = outcomesOf(cut);
        EXPECT_TRUE(outcomes.status == S_OK || outcomes.status == S_FALSE) << size;
    }
}

TEST(NtfsDamage, NotAnNtfsBootSectorDoesNotOpen) {
    Bytes image = fixture();
    // The boot sector's "NTFS" identifier starts at byte 3.
    image[3] = 'X';
    EXPECT_EQ(outcomesOf(image).status, S_FALSE);
    // Loading the fixture again restores the identifier, so the second refusal can come from byte
    // 13 alone.
    image = fixture();
    image[13] = 3;  // sectors per cluster not a power of two
    EXPECT_EQ(outcomesOf(image).status, S_FALSE);
}

}  // namespace
}  // namespace enginelib
