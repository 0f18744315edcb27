// UDIF disk images (.dmg) written at test time by dmg_fixtures.py from a raw
// disk, with every chunk compression the reader decodes: the disk reads back
// byte for byte, whole and in pieces; the block tables' forgeries, damaged
// chunks and a data fork that fails its checksum fail cleanly; ADC decodes
// what the format allows and nothing more.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "virtual_disk_images.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/adc_decoder.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"
#include "enginelib/formats/vdisk/dmg_block_tables.h"
#include "enginelib/formats/vdisk/dmg_chunk_codecs.h"
#include "enginelib/formats/vdisk/dmg_image.h"
#include "enginelib/formats/vdisk/dmg_trailer.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using enginetest::kMiB;
using testsupport::put32be;
using testsupport::put64be;

// Tests the DMG reader from the outside in. Images written by the Python script are opened through
// the format reader or as a bare disk and compared with the raw bytes, then opened again with
// forged trailers or damaged chunks. The lower layers are tested without any image file:
// hand-built block tables go straight to the map builder, and short byte strings go to the chunk
// and ADC decoders. Refusal to open, an item that fails to decode and a corrupt chunk each have
// their own status, and the tests keep them apart.
const std::string kScript = DMG_FIXTURE_SCRIPT;

// The image dmg_fixtures.py writes of `raw` with `options`.
Bytes dmgImage(const Bytes& raw, const std::string& options) {
    const enginetest::TempDir dir;
    const auto rawPath = dir.path() / "disk.raw";
    const auto imagePath = dir.path() / "disk.dmg";
    enginetest::writeFile(rawPath, raw);
    // The paths are quoted for the shell, but the options are not, so that a string such as
    // "--method adc --chunk-sectors 300" splits into separate arguments.
    enginetest::run("python3 " + enginetest::quoted(kScript) + " " + enginetest::quoted(rawPath) + " " +
                    enginetest::quoted(imagePath) + " " + options);
    return enginetest::readFile(imagePath);
}

// Both stubs return null, so no partition table or file system reader takes over the disk and it
// stays the single item "disk.img", even for an image written with several partitions.
std::unique_ptr<FormatReader> noTables(Byte) { return nullptr; }
std::unique_ptr<FormatReader> noVolumes() { return nullptr; }

// Takes the image by value and moves that copy into the opened reader, so a caller can go on using
// its own bytes afterwards.
OpenedFormatReader openDmg(Bytes image) {
    return OpenedFormatReader(makeDiskImageReader(openDmgImage, noTables, noVolumes), std::move(image));
}

// The name becomes the test's suffix, so it must be unique in its list and hold only letters,
// digits and underscores.
struct ImageOptions {
    const char* name;
    const char* options;
};

class DmgImages : public ::testing::TestWithParam<ImageOptions> {};

TEST_P(DmgImages, WholeDiskIsTheRawDisk) {
    const Bytes raw = enginetest::compressibleDisk();
    const OpenedFormatReader disk = openDmg(dmgImage(raw, GetParam().options));
    ASSERT_EQ(disk.status, S_OK);
    // Must stop the test on failure, since the lines below index item 0.
    ASSERT_EQ(disk.reader->items().size(), 1u);
    EXPECT_EQ(disk.reader->items()[0].path, u"disk.img");
    EXPECT_EQ(disk.reader->items()[0].size, raw.size());
    const auto [outcome, data] = decode(disk, 0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_TRUE(data == raw);
}

TEST_P(DmgImages, PiecesAcrossChunksReadBack) {
    const Bytes raw = enginetest::rawDisk();
    // Opens the disk object itself, without the item layer that the test above goes through.
    const enginetest::OpenedDisk opened = enginetest::openDiskImage(openDmgImage, dmgImage(raw, GetParam().options));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.disk->size(), raw.size());
    Bytes data;
    ASSERT_EQ(enginetest::readWholeDisk(*opened.disk.get(), data), S_OK);
    EXPECT_TRUE(data == raw);
}

// Chunks of 300 and 97 sectors do not divide a 4 MiB disk of 8192 sectors evenly, so chunk borders
// fall at odd places (97 sectors are 49664 bytes).
INSTANTIATE_TEST_SUITE_P(
    Methods, DmgImages,
    ::testing::Values(ImageOptions{"Zlib", "--method zlib"}, ImageOptions{"Bzip2", "--method bzip2"},
                      ImageOptions{"Xz", "--method xz"}, ImageOptions{"Adc", "--method adc --chunk-sectors 300"},
                      ImageOptions{"Raw", "--method raw"},
                      ImageOptions{"MixedPartitions", "--method mixed --chunk-sectors 97 --partitions 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trailer's fields, as the generator lays them out.
constexpr std::size_t kXmlOffsetField = 216;
// Like the offset field before it, this is an 8-byte big-endian value counted from the start of
// the trailer, so trailerAt must be added to it.
constexpr std::size_t kXmlLengthField = 224;

// The trailer is the last thing in the file. The image must be at least kDmgTrailerSize long, or
// the subtraction wraps around.
std::size_t trailerAt(const Bytes& image) { return image.size() - kDmgTrailerSize; }

struct TrailerForgery {
    const char* name;
    // A plain function pointer, so the lambdas in the list cannot capture anything. It edits the
    // image in place and may change its length.
    void (*forge)(Bytes& image);
};

class DmgTrailerForgeries : public ::testing::TestWithParam<TrailerForgery> {};

// An image whose trailer is not whole or points outside the file is not
// opened (and the detection does not claim it).
TEST_P(DmgTrailerForgeries, AreNotOpened) {
    // Each case starts from a valid image, so the one forged field is the only reason for it to be
    // refused.
    Bytes image = dmgImage(enginetest::compressibleDisk(), "--method zlib");
    GetParam().forge(image);
    EXPECT_EQ(openDmg(image).status, S_FALSE);
    // The stream is held here because the bounded reader is given only a reference to it; it must
    // outlive the reader.
    const ComPtr<enginetest::MemoryInStream> file(new enginetest::MemoryInStream(image));
    BoundedReader reader(*file.get(), image.size());
    EXPECT_FALSE(isDmgByTrailer(reader));
}

// XmlPastEnd starts the XML at the file's end, so any length is too long. XmlHuge sets the length
// to 2^64 - 5: added to an offset of 1000 it would wrap to 995 and look valid, so a check on the
// plain sum is not enough. DataForkPastEnd gives the data fork the length of the whole file, which
// leaves no room for the trailer.
INSTANTIATE_TEST_SUITE_P(
    Forged, DmgTrailerForgeries,
    ::testing::Values(
        TrailerForgery{"Truncated", [](Bytes& image) { image.resize(image.size() - 100); }},
        TrailerForgery{"TooShort", [](Bytes& image) { image.assign(image.end() - 200, image.end()); }},
        TrailerForgery{"WrongMagic", [](Bytes& image) { image[trailerAt(image)] = 'K'; }},
        TrailerForgery{"WrongVersion", [](Bytes& image) { put32be(image, trailerAt(image) + 4, 3); }},
        TrailerForgery{"WrongSize", [](Bytes& image) { put32be(image, trailerAt(image) + 8, 1024); }},
        TrailerForgery{"XmlPastEnd",
                       [](Bytes& image) { put64be(image, trailerAt(image) + kXmlOffsetField, image.size()); }},
        TrailerForgery{"XmlHuge",
                       [](Bytes& image) { put64be(image, trailerAt(image) + kXmlLengthField, ~UInt64{0} - 4); }},
        TrailerForgery{"NoXml", [](Bytes& image) { put64be(image, trailerAt(image) + kXmlLengthField, 0); }},
        TrailerForgery{"DataForkPastEnd",
                       [](Bytes& image) { put64be(image, trailerAt(image) + 32, image.size()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The image's first chunk, where a damaged byte is put.
constexpr std::size_t kFirstChunk = 100;

// A damaged chunk whose trailer records no checksum fails the item, as a
// chunk that does not decode; with the checksum, the whole disk fails it.
TEST(DmgDamage, DamagedDataFailsTheItem) {
    for (const bool keepChecksum : {false, true}) {
        // Built anew in each pass, because the damage and the cleared checksum are written into
        // it.
        Bytes image = dmgImage(enginetest::compressibleDisk(), "--method zlib");
        image[kFirstChunk] ^= 0x55;
        if (!keepChecksum) {
            // Byte 80 of the trailer is the data fork's checksum type; zero means none, so in this
            // pass the error has to come from decoding the chunk.
            put32be(image, trailerAt(image) + 80, 0);
        }
        const OpenedFormatReader disk = openDmg(image);
        // The trailer and the tables are intact, so opening must succeed; the damage is reported
        // when the item is decoded.
        ASSERT_EQ(disk.status, S_OK);
        EXPECT_EQ(decode(disk, 0).outcome.result(), engine::kDataError) << keepChecksum;
    }
}

// A changed byte that still decodes is caught by the data fork's checksum.
TEST(DmgDamage, ChecksumCatchesRawDataChanged) {
    Bytes image = dmgImage(enginetest::compressibleDisk(), "--method raw");
    // A raw chunk has no structure to break: the flipped bit only yields one wrong disk byte,
    // unlike in the zlib case above.
    image[kFirstChunk] ^= 0x01;
    const OpenedFormatReader disk = openDmg(image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(decode(disk, 0).outcome.result(), engine::kDataError);
}

// ---- Block tables -------------------------------------------------------

struct Chunk {
    UInt32 kind;
    // Counted from the partition's first sector, not from the start of the disk: the second table
    // of TwoPartitions begins at disk sector 8, yet its raw chunk has sector 0.
    UInt64 sector;
    // The decoded size in units of 512 bytes, so 8 sectors are 4096 bytes whatever the stored
    // length is.
    UInt64 sectors;
    // Offset and length are in bytes and describe the stored data within the data fork; the
    // zero-fill cases leave both at 0.
    UInt64 offset;
    UInt64 length;
};

// One partition's table over `sectors` sectors from `first`.
BlockTableBlob blockTable(UInt64 first, UInt64 sectors, const std::vector<Chunk>& chunks) {
    // A 204-byte header followed by 40 bytes per chunk, so two chunks make 284 bytes. Fields not
    // written below stay zero.
    BlockTableBlob table(204 + chunks.size() * 40, 0);
    std::memcpy(table.data(), "mish", 4);
    put32be(table, 4, 1);
    put64be(table, 8, first);
    put64be(table, 16, sectors);
    // The count sits in the header's last four bytes, and the entries follow it directly: entry 0
    // at 204, entry 1 at 244.
    put32be(table, 200, chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t at = 204 + i * 40;
        put32be(table, at, chunks[i].kind);
        put64be(table, at + 8, chunks[i].sector);
        put64be(table, at + 16, chunks[i].sectors);
        put64be(table, at + 24, chunks[i].offset);
        put64be(table, at + 32, chunks[i].length);
    }
    return table;
}

// Stored ranges in the tables below are checked against this 65536-byte fork: StoredPastDataFork
// ends at 65500 + 100 = 65600, 64 bytes too far.
const DmgTrailer kForkOf64KiB{0, 65536, 65536, 1000, false, 0};

struct TableCase {
    const char* name;
    std::vector<BlockTableBlob> tables;
    bool builds;
};

class DmgBlockTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(DmgBlockTables, AreCheckedAsAWhole) {
    DmgDiskMap map;
    // Only acceptance is compared; the contents of the map are not looked at.
    EXPECT_EQ(buildDmgDiskMap(GetParam().tables, kForkOf64KiB, map), GetParam().builds);
}

using namespace dmg_chunk;

// Overlap counts in disk sectors: in OverlappingPartitions the chunks cover 0 to 7 and 4 to 11.
// OffsetWraps stores at 2^64 - 11, and adding 100 would wrap to 89, inside the fork. SectorsWrap
// likewise ends at 2^64 - 5 + 8, which wraps to 3. RawShorterThanChunk has 4095 bytes for 8
// sectors, which need 4096. LargeZeroFillIsFine spans 512 GiB and is accepted, so the chunk size
// limit that stops ChunkTooLargeToDecode does not apply to zero fill.
INSTANTIATE_TEST_SUITE_P(
    Cases, DmgBlockTables,
    ::testing::Values(
        TableCase{"TwoPartitions",
                  {blockTable(0, 8, {{kZlib, 0, 8, 0, 100}, {kTerminator, 8, 0, 0, 0}}),
                   blockTable(8, 8, {{kComment, 0, 0, 0, 0}, {kRaw, 0, 8, 100, 4096}})},
                  true},
        TableCase{"Overlapping",
                  {blockTable(0, 16, {{kZlib, 0, 8, 0, 100}, {kBzip2, 4, 8, 100, 100}})},
                  false},
        TableCase{"OverlappingPartitions",
                  {blockTable(0, 8, {{kZlib, 0, 8, 0, 100}}), blockTable(4, 8, {{kZlib, 0, 8, 0, 100}})},
                  false},
        TableCase{"ZerosOverData", {blockTable(0, 16, {{kZlib, 0, 8, 0, 100}, {kZeroFill, 7, 8, 0, 0}})}, false},
        TableCase{"ChunkPastPartition", {blockTable(0, 8, {{kZlib, 4, 8, 0, 100}})}, false},
        TableCase{"StoredPastDataFork", {blockTable(0, 8, {{kZlib, 0, 8, 65500, 100}})}, false},
        TableCase{"OffsetWraps", {blockTable(0, 8, {{kZlib, 0, 8, ~UInt64{0} - 10, 100}})}, false},
        TableCase{"RawShorterThanChunk", {blockTable(0, 8, {{kRaw, 0, 8, 0, 4095}})}, false},
        TableCase{"ChunkTooLargeToDecode",
                  {blockTable(0, UInt64{1} << 20, {{kZlib, 0, (kMaxDmgChunkSize / 512) + 1, 0, 100}})},
                  false},
        TableCase{"LargeZeroFillIsFine", {blockTable(0, UInt64{1} << 30, {{kZeroFill, 0, UInt64{1} << 30, 0, 0}})},
                  true},
        TableCase{"DiskTooLarge", {blockTable(0, (kMaxDiskSize / 512) + 1, {})}, false},
        TableCase{"SectorsWrap", {blockTable(~UInt64{0} - 4, 8, {})}, false},
        TableCase{"CountBeyondTable", {[] {
                      BlockTableBlob table = blockTable(0, 8, {{kZlib, 0, 8, 0, 100}});
                      // blockTable writes the true count, so it is forged afterwards: a second
                      // entry would end at byte 284, but the table has 244.
                      put32be(table, 200, 2);
                      return table;
                  }()},
                  false},
        TableCase{"NotATable", {BlockTableBlob(300, 0)}, false},
        TableCase{"EmptyDisk", {blockTable(0, 0, {})}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Chunk codecs -----------------------------------------------------

TEST(DmgChunkCodecs, LzfseAndUnknownKindsAreUnsupported) {
    DmgChunkDecoder decoder;
    // These are the opening bytes of an LZFSE block, so the refusal is for the kind of compression
    // and not for malformed data.
    const Byte stored[4] = {'b', 'v', 'x', '2'};
    Byte out[512];
    EXPECT_EQ(decoder.decode(kLzfse, stored, sizeof stored, out, sizeof out), kUnsupportedCompression);
    EXPECT_EQ(decoder.decode(0x80000010, stored, sizeof stored, out, sizeof out), kUnsupportedCompression);
}

TEST(DmgChunkCodecs, StreamOfTheWrongSizeIsCorrupt) {
    const Bytes data(4096, 'a');
    Bytes stored(compressBound(data.size()));
    // Goes in as the buffer's capacity and comes back as the number of bytes written; the calls
    // below must use it, not stored.size().
    uLongf storedSize = stored.size();
    ASSERT_EQ(compress(stored.data(), &storedSize, data.data(), data.size()), Z_OK);
    // One decoder serves all the calls, so a failed chunk must not spoil the next; the later S_OK
    // after several failures depends on that.
    DmgChunkDecoder decoder;
    Bytes out(8192);
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 4096), S_OK);
    // The stream holds exactly 4096 bytes. Asking for 8192 leaves the output short and asking for
    // 2048 leaves data over, and both count as corrupt.
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 8192), kCorruptImage);
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 2048), kCorruptImage);
    EXPECT_EQ(decoder.decode(kBzip2, stored.data(), storedSize, out.data(), 4096), kCorruptImage);
    EXPECT_EQ(decoder.decode(kLzma, stored.data(), storedSize, out.data(), 4096), kCorruptImage);
    // The Adler-32 after the deflate data is checked, and must be there.
    stored[storedSize - 1] ^= 1;
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 4096), kCorruptImage);
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize - 4, out.data(), 4096), kCorruptImage);
    // Undoes the flipped bit, and the S_OK that follows proves that the checksum alone caused the
    // failures before it.
    stored[storedSize - 1] ^= 1;
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 4096), S_OK);
    // A preset dictionary is not something a chunk can have.
    stored[1] |= 0x20;
    EXPECT_EQ(decoder.decode(kZlib, stored.data(), storedSize, out.data(), 4096), kCorruptImage);
}

struct AdcCase {
    const char* name;
    Bytes codes;
    // Empty: the codes do not decode to `size` bytes.
    Bytes decoded;
    // The exact output size the codes must fill; producing fewer or more bytes is a failure.
    std::size_t size;
};

class AdcCodes : public ::testing::TestWithParam<AdcCase> {};

TEST_P(AdcCodes, DecodeAsTheFormatSays) {
    Bytes out(GetParam().size, 0);
    const bool decoded = decodeAdc(GetParam().codes.data(), GetParam().codes.size(), out.data(), out.size());
    EXPECT_EQ(decoded, !GetParam().decoded.empty());
    if (decoded) {
        EXPECT_TRUE(out == GetParam().decoded);
    }
}

// A first byte with the top bit set is a literal run of its low 7 bits plus 1, so 0x82 copies 3
// bytes. 0x04 0x00 is a short copy: length (4 >> 2) + 3 = 4, distance 0 + 1 = 1. 0x40 0x00 0x01 is
// a long copy: length 0 + 4 = 4, distance 1 + 1 = 2. CopyBeforeStart reaches 6 back with one byte
// written, and CodeCutShort lacks the second distance byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdcCodes,
    ::testing::Values(
        AdcCase{"Literals", {0x82, 'a', 'b', 'c'}, {'a', 'b', 'c'}, 3},
        // Two bytes: 3 + 1 bytes from 1 back (overlapping the output).
        AdcCase{"ShortCopy", {0x80, 'x', 0x04, 0x00}, {'x', 'x', 'x', 'x', 'x'}, 5},
        // Three bytes: 4 bytes from 2 back.
        AdcCase{"LongCopy", {0x81, 'a', 'b', 0x40, 0x00, 0x01}, {'a', 'b', 'a', 'b', 'a', 'b'}, 6},
        AdcCase{"CopyBeforeStart", {0x80, 'a', 0x00, 0x05}, {}, 4},
        AdcCase{"RunsPastOutput", {0x83, 'a', 'b', 'c', 'd'}, {}, 3},
        AdcCase{"CodesEndEarly", {0x82, 'a', 'b', 'c'}, {}, 4},
        AdcCase{"LiteralsCutShort", {0x83, 'a', 'b'}, {}, 4},
        AdcCase{"CodeCutShort", {0x80, 'a', 0x40, 0x00}, {}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginelib::vdisk
