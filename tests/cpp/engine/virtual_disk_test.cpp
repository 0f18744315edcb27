// Virtual disk images (VHD and VHDX fixed and dynamic, VDI static and normal,
// and the compressed clusters of QCOW and VMDK) made by qemu-img from a raw
// disk at test time: the image streams and the shared reader give the raw
// disk back byte for byte, a partition table inside is handed to its reader
// over the disk, and forged headers and clusters fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/qcow_image.h"
#include "enginelib/formats/vdisk/vdi_image.h"
#include "enginelib/formats/vdisk/vhd_image.h"
#include "enginelib/formats/vdisk/vhdx_image.h"
#include "enginelib/formats/vdisk/vmdk_image.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::MemoryInStream;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using testsupport::put32be;
using testsupport::put32le;
using testsupport::put64be;

using enginetest::kMiB;
using enginetest::rawDisk;

struct ImageKind {
    const char* name;
    const char* qemuOptions;
    DiskImageOpener open;
};

const ImageKind kVhdDynamic{"VhdDynamic", enginetest::kQemuVhdDynamic, openVhdImage};
const ImageKind kVhdFixed{"VhdFixed", enginetest::kQemuVhdFixed, openVhdImage};
const ImageKind kVdiDynamic{"VdiDynamic", enginetest::kQemuVdiNormal, openVdiImage};
const ImageKind kVdiStatic{"VdiStatic", enginetest::kQemuVdiStatic, openVdiImage};
const ImageKind kVhdxDynamic{"VhdxDynamic", enginetest::kQemuVhdxDynamic, openVhdxImage};
const ImageKind kVhdxFixed{"VhdxFixed", enginetest::kQemuVhdxFixed, openVhdxImage};
const ImageKind kVhdxSmallBlocks{"VhdxSmallBlocks", enginetest::kQemuVhdxSmallBlocks, openVhdxImage};
const ImageKind kVhdxLargeBlocks{"VhdxLargeBlocks", enginetest::kQemuVhdxLargeBlocks, openVhdxImage};

Bytes convert(const Bytes& raw, const ImageKind& kind) { return enginetest::qemuImage(raw, kind.qemuOptions); }

// A stand-in for the partition-table readers: it takes a disk whose first
// sector ends in 0x55AA and lists the first MBR entry's sectors.
class FirstPartitionReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64, PasswordRequest&) override {
        Byte sector[512];
        UInt32 got = 0;
        if (input.Seek(0, STREAM_SEEK_SET, nullptr) != S_OK || input.Read(sector, 512, &got) != S_OK || got != 512 ||
            sector[510] != 0x55 || sector[511] != 0xAA) {
            return S_FALSE;
        }
        m_start = UInt64{le32(sector + 446 + 8)} * 512;
        Item item;
        item.path = u"0.test";
        item.size = UInt64{le32(sector + 446 + 12)} * 512;
        m_items.push_back(item);
        return S_OK;
    }
    const std::vector<Item>& items() const override { return m_items; }
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<Decoder>(input, m_start, *m_items[0].size);
    }

private:
    class Decoder final : public ItemDecoder {
    public:
        Decoder(IInStream& input, UInt64 start, UInt64 size) : m_input(input), m_start(start), m_size(size) {}
        ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
            Bytes data(m_size);
            UInt32 got = 0;
            m_input.Seek(static_cast<Int64>(m_start), STREAM_SEEK_SET, nullptr);
            // A stream's failure is the extraction's, as the real readers
            // report it.
            if (const HRESULT status = m_input.Read(data.data(), static_cast<UInt32>(data.size()), &got);
                status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
            if (got != data.size()) {
                return ItemOutcome::of(engine::kDataError);
            }
            out->Write(data.data(), got, nullptr);
            return ItemOutcome::ok();
        }

    private:
        IInStream& m_input;
        const UInt64 m_start;
        const UInt64 m_size;
    };

    UInt64 m_start = 0;
    std::vector<Item> m_items;
};

std::unique_ptr<FormatReader> noTables(Byte) { return nullptr; }
std::unique_ptr<FormatReader> noVolumes() { return nullptr; }

std::unique_ptr<FormatReader> mbrStandIn(Byte id) {
    return id == 0xDB ? std::make_unique<FirstPartitionReader>() : nullptr;
}

// The disk image reader opened over `image`.
OpenedFormatReader openDisk(Bytes image, DiskImageOpener open, PartitionReaderFactory tables = noTables) {
    return OpenedFormatReader(makeDiskImageReader(open, tables, noVolumes), std::move(image));
}

class VirtualDiskImages : public ::testing::TestWithParam<ImageKind> {};

TEST_P(VirtualDiskImages, WholeDiskIsTheRawDisk) {
    const Bytes raw = rawDisk();
    const OpenedFormatReader disk = openDisk(convert(raw, GetParam()), GetParam().open);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    EXPECT_EQ(disk.reader->items()[0].path, u"disk.img");
    EXPECT_EQ(disk.reader->items()[0].size, raw.size());
    const auto [outcome, data] = decode(disk, 0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_EQ(outcome.failure(), S_OK);
    EXPECT_TRUE(data == raw);
}

TEST_P(VirtualDiskImages, StreamReadsAnyRange) {
    const Bytes raw = rawDisk();
    const ComPtr<MemoryInStream> file(new MemoryInStream(convert(raw, GetParam())));
    UInt64 fileSize = 0;
    file->Seek(0, STREAM_SEEK_END, &fileSize);
    ComPtr<VirtualDisk> disk;
    ASSERT_EQ(GetParam().open(*file.get(), fileSize, disk), S_OK);
    EXPECT_EQ(disk->size(), raw.size());
    // Ranges across block boundaries, into the hole, and past the end.
    const std::pair<UInt64, UInt32> ranges[] = {
        {0, 512}, {kMiB - 100, 300}, {3 * kMiB + 12000, 1000}, {2 * kMiB - 7, 2 * kMiB + 14}, {raw.size() - 10, 100}};
    for (const auto& [offset, length] : ranges) {
        Bytes got(length);
        UInt32 done = 0;
        ASSERT_EQ(disk->Seek(static_cast<Int64>(offset), STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(disk->Read(got.data(), length, &done), S_OK);
        const UInt64 expected = std::min<UInt64>(length, raw.size() - offset);
        ASSERT_EQ(done, expected) << offset;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + done, raw.begin() + static_cast<std::ptrdiff_t>(offset)))
            << offset;
    }
}

TEST_P(VirtualDiskImages, PartitionTableIsReadOverTheDisk) {
    const enginetest::TempDir dir;
    Bytes raw = rawDisk();
    const auto rawPath = dir.path() / "disk.raw";
    enginetest::writeFile(rawPath, raw);
    enginetest::run("printf 'start=2048, size=4096, type=83\\n' | sfdisk -q --label dos " +
                    enginetest::quoted(rawPath) + " >/dev/null");
    raw = enginetest::readFile(rawPath);
    const OpenedFormatReader disk = openDisk(convert(raw, GetParam()), GetParam().open, mbrStandIn);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    EXPECT_EQ(disk.reader->items()[0].path, u"0.test");
    const auto [outcome, data] = decode(disk, 0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_TRUE(data == Bytes(raw.begin() + 2048 * 512, raw.begin() + (2048 + 4096) * 512));
}

INSTANTIATE_TEST_SUITE_P(Qemu, VirtualDiskImages,
                         ::testing::Values(kVhdDynamic, kVhdFixed, kVdiDynamic, kVdiStatic, kVhdxDynamic, kVhdxFixed,
                                           kVhdxSmallBlocks, kVhdxLargeBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// Unallocated blocks are written as zeros without reading the image.
TEST(VirtualDiskReader, HolesAreNotRead) {
    const Bytes raw(3 * kMiB, 0);
    const OpenedFormatReader disk = openDisk(convert(raw, kVhdDynamic), openVhdImage);
    ASSERT_EQ(disk.status, S_OK);
    const UInt64 readToOpen = disk.stream->bytesRead();
    const auto [outcome, data] = decode(disk, 0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_TRUE(data == raw);
    EXPECT_EQ(disk.stream->bytesRead(), readToOpen);
}

// A 2 TiB disk is listed and read where asked, never held whole.
TEST(VirtualDiskReader, LargestDisksOpen) {
    const enginetest::TempDir dir;
    const auto path = dir.path() / "large.vdi";
    enginetest::run("qemu-img create -q -f vdi " + enginetest::quoted(path) + " 2T");
    const OpenedFormatReader disk = openDisk(enginetest::readFile(path), openVdiImage);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(disk.reader->items()[0].size, kMaxDiskSize);
    ComPtr<VirtualDisk> image;
    ASSERT_EQ(openVdiImage(*disk.stream.get(), enginetest::readFile(path).size(), image), S_OK);
    // Asked for more than is left, it gives the last 4 KiB.
    Bytes tail(8192, 0xEE);
    UInt32 done = 0;
    ASSERT_EQ(image->Seek(-4096, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(image->Read(tail.data(), 8192, &done), S_OK);
    EXPECT_EQ(done, 4096u);
    EXPECT_TRUE(Bytes(tail.begin(), tail.begin() + 4096) == Bytes(4096, 0));
}

// ---- Forged images ----------------------------------------------------

// Rewrites the checksum of the VHD footer at `at`.
void resealFooter(Bytes& image, std::size_t at) {
    put32be(image, at + 64, 0);
    UInt32 sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += image[at + i];
    }
    put32be(image, at + 64, ~sum);
}

std::size_t vhdDynamicHeader(const Bytes& image) { return static_cast<std::size_t>(bigEndian(image.data() + 16, 8)); }

std::size_t vhdTable(const Bytes& image) {
    return static_cast<std::size_t>(bigEndian(image.data() + vhdDynamicHeader(image) + 16, 8));
}

struct Forgery {
    const char* name;
    const ImageKind* kind;
    void (*forge)(Bytes& image);
    // S_FALSE: not opened; S_OK: opened, and its item fails.
    HRESULT openStatus;
};

const Forgery kForgeries[] = {
    {"VhdFixedWrongChecksum", &kVhdFixed, [](Bytes& image) { image[image.size() - 512 + 40] ^= 1; }, S_FALSE},
    {"VhdDynamicWrongChecksums",
     &kVhdDynamic,
     [](Bytes& image) {
         image[40] ^= 1;
         image[image.size() - 512 + 40] ^= 1;
     },
     S_FALSE},
    {"VhdDifferencing",
     &kVhdDynamic,
     [](Bytes& image) {
         for (const std::size_t at : {std::size_t{0}, image.size() - 512}) {
             put32be(image, at + 60, 4);
             resealFooter(image, at);
         }
     },
     S_FALSE},
    {"VhdBlockSizeZero", &kVhdDynamic, [](Bytes& image) { put32be(image, vhdDynamicHeader(image) + 32, 0); }, S_FALSE},
    {"VhdHugeTable", &kVhdDynamic,
     [](Bytes& image) { put32be(image, vhdDynamicHeader(image) + 28, 0x7FFFFFFF); }, S_FALSE},
    {"VhdBlockPastTheEnd", &kVhdDynamic, [](Bytes& image) { put32be(image, vhdTable(image), 0x00FFFFFF); }, S_OK},
    {"VdiBlockSizeZero", &kVdiDynamic, [](Bytes& image) { put32le(image, 0x178, 0); }, S_FALSE},
    {"VdiHugeBlockCount", &kVdiDynamic, [](Bytes& image) { put32le(image, 0x180, 0x7FFFFFFF); }, S_FALSE},
    {"VdiDifferencing", &kVdiDynamic, [](Bytes& image) { put32le(image, 0x4C, 4); }, S_FALSE},
    {"VdiBlockPastTheEnd", &kVdiStatic, [](Bytes& image) { put32le(image, le32(image.data() + 0x154), 0x00FFFFFF); },
     S_OK},
};

class ForgedImages : public ::testing::TestWithParam<Forgery> {};

TEST_P(ForgedImages, FailCleanly) {
    Bytes image = convert(rawDisk(), *GetParam().kind);
    GetParam().forge(image);
    const OpenedFormatReader disk = openDisk(image, GetParam().kind->open);
    ASSERT_EQ(disk.status, GetParam().openStatus);
    if (disk.status == S_OK) {
        EXPECT_EQ(decode(disk, 0).outcome.result(), engine::kDataError);
    }
}

// A partition over a block the image places past the file's end fails
// that partition's data, not the whole extraction.
TEST(VirtualDiskReader, DamagedBlockFailsOnlyThePartition) {
    const enginetest::TempDir dir;
    const auto rawPath = dir.path() / "disk.raw";
    enginetest::writeFile(rawPath, rawDisk());
    enginetest::run("printf 'start=2048, size=4096, type=83\\n' | sfdisk -q --label dos " +
                    enginetest::quoted(rawPath) + " >/dev/null");
    Bytes image = convert(enginetest::readFile(rawPath), kVhdDynamic);
    // The second 2 MiB block holds the partition's last MiB.
    put32be(image, vhdTable(image) + 4, 0x00FFFFFF);
    const OpenedFormatReader disk = openDisk(image, kVhdDynamic.open, mbrStandIn);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    const ItemOutcome outcome = decode(disk, 0).outcome;
    EXPECT_EQ(outcome.result(), engine::kDataError);
    EXPECT_EQ(outcome.failure(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Forged, ForgedImages, ::testing::ValuesIn(kForgeries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Compressed clusters ----------------------------------------------

// qemu-img's compressed images of compressibleDisk(): text in compressed
// clusters up to 200000, incompressible bytes from 1 MiB, a line in the
// cluster at 3 MiB, unallocated clusters between. (qemu-img 7.2 fails to
// finish compressed version 1 images; the Python tests read a kept one.)
const ImageKind kQcow2Compressed{"Qcow2", "-O qcow2 -c", openQcowImage};
const ImageKind kQcow2LargeClusters{"Qcow2LargeClusters", "-O qcow2 -c -o cluster_size=2M", openQcowImage};
const ImageKind kVmdkStream{"VmdkStream", "-O vmdk -o subformat=streamOptimized", openVmdkImage};

constexpr UInt64 kCluster = 64 * 1024;  // qcow2's and the vmdk grain's default

const Bytes& compressibleRaw() {
    static const Bytes raw = enginetest::compressibleDisk();
    return raw;
}

struct OpenImage {
    OpenImage(Bytes image, DiskImageOpener open) : file(new MemoryInStream(std::move(image))) {
        UInt64 size = 0;
        file->Seek(0, STREAM_SEEK_END, &size);
        status = open(*file.get(), size, disk);
    }

    ComPtr<MemoryInStream> file;
    ComPtr<VirtualDisk> disk;
    HRESULT status = E_FAIL;
};

bool readsAsRaw(VirtualDisk& disk, UInt64 offset, std::size_t length) {
    Bytes got(length);
    const auto at = compressibleRaw().begin() + static_cast<std::ptrdiff_t>(offset);
    return disk.readAt(offset, got.data(), length) == S_OK && std::equal(got.begin(), got.end(), at);
}

class CompressedImages : public ::testing::TestWithParam<ImageKind> {};

TEST_P(CompressedImages, ReadInAnyPiecesAsTheRawDisk) {
    const OpenImage image(enginetest::qemuImage(compressibleRaw(), GetParam().qemuOptions), GetParam().open);
    ASSERT_EQ(image.status, S_OK);
    const std::pair<UInt64, std::size_t> pieces[] = {
        {100, 1000},             // from inside the first cluster
        {kCluster - 100, 200},   // across two compressed clusters
        {199950, 70000},         // the text's last cluster, then unallocated ones
        {kMiB - 10, 20},         // unallocated, then incompressible bytes
        {3 * kMiB - 10, 600},    // unallocated, then the last line's cluster
        {100, 10},               // the first cluster again, after others
        {4 * kMiB - 5, 5},       // the disk's last bytes
        {0, 4 * kMiB},           // all of it at once
    };
    for (const auto& [offset, length] : pieces) {
        EXPECT_TRUE(readsAsRaw(*image.disk.get(), offset, length)) << offset << "+" << length;
    }
}

// A cluster read in pieces is decoded once: its later pieces do not read
// the image file.
TEST_P(CompressedImages, PiecesOfOneClusterReadTheFileOnce) {
    const OpenImage image(enginetest::qemuImage(compressibleRaw(), GetParam().qemuOptions), GetParam().open);
    ASSERT_EQ(image.status, S_OK);
    ASSERT_TRUE(readsAsRaw(*image.disk.get(), 100, 100));
    const UInt64 readForTheFirst = image.file->bytesRead();
    for (const UInt64 offset : {200, 1000, 3000}) {
        EXPECT_TRUE(readsAsRaw(*image.disk.get(), offset, 50)) << offset;
    }
    EXPECT_EQ(image.file->bytesRead(), readForTheFirst);
}

// The image file's own failure inside a compressed cluster is that failure,
// not damage.
TEST_P(CompressedImages, FileFailureIsPassedOn) {
    const OpenImage image(enginetest::qemuImage(compressibleRaw(), GetParam().qemuOptions), GetParam().open);
    ASSERT_EQ(image.status, S_OK);
    ASSERT_TRUE(readsAsRaw(*image.disk.get(), 3 * kMiB, 100));
    image.file->failReadsWith(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    Bytes got(100);
    EXPECT_EQ(image.disk->readAt(10, got.data(), got.size()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

INSTANTIATE_TEST_SUITE_P(Qemu, CompressedImages,
                         ::testing::Values(kQcow2Compressed, kQcow2LargeClusters, kVmdkStream),
                         [](const auto& info) { return std::string(info.param.name); });

// The first cluster of a qcow2 -c image (64 KiB clusters): where its L2
// entry is, and the compressed stream's offset and stored size.
struct QcowCluster {
    std::size_t entryAt;
    std::uint64_t entry;
    std::size_t streamAt;
    std::size_t storedSize;
};

QcowCluster firstQcowCluster(const Bytes& image) {
    const std::uint64_t l1 = be64(&image[40]);
    const auto l2 = static_cast<std::size_t>(be64(&image[l1]) & 0x00FFFFFFFFFFFE00);
    const std::uint64_t entry = be64(&image[l2]);
    EXPECT_NE(entry & 1ull << 62, 0u) << "not compressed";
    const auto at = static_cast<std::size_t>(entry & ((1ull << 54) - 1));
    const auto sectors = static_cast<std::size_t>((entry >> 54) & 0xFF) + 1;
    return {l2, entry, at, sectors * 512 - (at & 511)};
}

// The first grain of a stream-optimized vmdk: its grain table entry and its
// marker (the grain's sector, then the stream's size, then the stream).
struct VmdkGrain {
    std::size_t entryAt;
    std::size_t markerAt;
};

VmdkGrain firstVmdkGrain(const Bytes& image) {
    const std::size_t directory = static_cast<std::size_t>(le64(&image[56])) * 512;
    const std::size_t table = static_cast<std::size_t>(le32(&image[directory])) * 512;
    return {table, static_cast<std::size_t>(le32(&image[table])) * 512};
}

void writeQcowStream(Bytes& image, const Bytes& stream) {
    const QcowCluster cluster = firstQcowCluster(image);
    ASSERT_LE(stream.size(), cluster.storedSize);
    std::copy(stream.begin(), stream.end(), image.begin() + static_cast<std::ptrdiff_t>(cluster.streamAt));
}

// A zlib stream of `size` zeros in place of the first grain's.
void writeVmdkStream(Bytes& image, std::size_t size) {
    const Bytes zeros(size, 0);
    Bytes stream(compressBound(static_cast<uLong>(size)));
    uLongf packed = static_cast<uLongf>(stream.size());
    ASSERT_EQ(compress(stream.data(), &packed, zeros.data(), static_cast<uLong>(size)), Z_OK);
    const std::size_t marker = firstVmdkGrain(image).markerAt;
    ASSERT_LE(packed, le32(&image[marker + 8]));
    put32le(image, marker + 8, static_cast<UInt32>(packed));
    std::copy_n(stream.begin(), packed, image.begin() + static_cast<std::ptrdiff_t>(marker + 12));
}

struct ClusterDamage {
    const char* name;
    const ImageKind* kind;
    // Damages the disk's first cluster (or grain) only.
    void (*damage)(Bytes& image);
};

const ClusterDamage kClusterDamages[] = {
    {"QcowGarbledStream", &kQcow2Compressed,
     [](Bytes& image) {
         const QcowCluster cluster = firstQcowCluster(image);
         std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(cluster.streamAt), 64, 0xFF);
     }},
    {"QcowStreamPastTheFile", &kQcow2Compressed,
     [](Bytes& image) {
         const QcowCluster cluster = firstQcowCluster(image);
         put64be(image, cluster.entryAt, (cluster.entry & ~((1ull << 54) - 1)) | (image.size() + 4096));
     }},
    {"QcowStreamBeyondACluster", &kQcow2Compressed,
     [](Bytes& image) { writeQcowStream(image, enginetest::rawDeflate(Bytes(kCluster + 1, 0), 9)); }},
    {"VmdkGarbledStream", &kVmdkStream,
     [](Bytes& image) {
         std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(firstVmdkGrain(image).markerAt + 12), 28, 0xFF);
     }},
    {"VmdkMarkerPastTheFile", &kVmdkStream,
     [](Bytes& image) {
         put32le(image, firstVmdkGrain(image).entryAt, static_cast<UInt32>(image.size() / 512 + 8));
     }},
    {"VmdkMarkerOfNoBytes", &kVmdkStream, [](Bytes& image) { put32le(image, firstVmdkGrain(image).markerAt + 8, 0); }},
    {"VmdkStreamShortOfAGrain", &kVmdkStream, [](Bytes& image) { writeVmdkStream(image, kCluster - 1); }},
    {"VmdkStreamBeyondAGrain", &kVmdkStream, [](Bytes& image) { writeVmdkStream(image, kCluster + 1); }},
};

class DamagedClusters : public ::testing::TestWithParam<ClusterDamage> {};

// The damaged cluster fails every read that touches it, however often it is
// asked for; the clusters around it still read.
TEST_P(DamagedClusters, FailOnlyTheirOwnReads) {
    Bytes bytes = enginetest::qemuImage(compressibleRaw(), GetParam().kind->qemuOptions);
    GetParam().damage(bytes);
    const OpenImage image(bytes, GetParam().kind->open);
    ASSERT_EQ(image.status, S_OK);
    VirtualDisk& disk = *image.disk.get();
    Bytes got(100);
    EXPECT_TRUE(readsAsRaw(disk, kCluster + 100, 100));
    EXPECT_EQ(disk.readAt(10, got.data(), got.size()), kCorruptImage);
    EXPECT_EQ(disk.readAt(kCluster - 50, got.data(), got.size()), kCorruptImage);
    EXPECT_TRUE(readsAsRaw(disk, kCluster + 100, 100));
    EXPECT_EQ(disk.readAt(10, got.data(), got.size()), kCorruptImage);
    EXPECT_TRUE(readsAsRaw(disk, 2 * kCluster, 100));

    const OpenedFormatReader whole = openDisk(bytes, GetParam().kind->open);
    ASSERT_EQ(whole.status, S_OK);
    const ItemOutcome outcome = decode(whole, 0).outcome;
    EXPECT_EQ(outcome.result(), engine::kDataError);
    EXPECT_EQ(outcome.failure(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Forged, DamagedClusters, ::testing::ValuesIn(kClusterDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The disk's last grain may decode short, to its part inside the disk. A
// grain table that names that stream for an earlier grain too gets no
// more from it there, whichever grain is read first.
TEST(DamagedClusters, ShortStreamNamedForTwoGrainsFailsTheWholeOne) {
    Bytes bytes = enginetest::qemuImage(compressibleRaw(), kVmdkStream.qemuOptions);
    constexpr std::size_t kCapacity = 12;
    put32le(bytes, kCapacity, static_cast<UInt32>((4 * kMiB - 512) / 512));
    writeVmdkStream(bytes, kCluster - 512);
    const VmdkGrain first = firstVmdkGrain(bytes);
    const std::size_t lastEntry = first.entryAt + 4 * (4 * kMiB / kCluster - 1);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first.entryAt), 4,
                bytes.begin() + static_cast<std::ptrdiff_t>(lastEntry));
    Bytes got(100);
    for (const bool lastFirst : {false, true}) {
        const OpenImage image(bytes, kVmdkStream.open);
        ASSERT_EQ(image.status, S_OK);
        if (lastFirst) {
            ASSERT_EQ(image.disk->readAt(4 * kMiB - kCluster, got.data(), got.size()), S_OK);
            EXPECT_EQ(got, Bytes(100, 0));
        }
        EXPECT_EQ(image.disk->readAt(kCluster - 200, got.data(), got.size()), kCorruptImage) << lastFirst;
    }
}

}  // namespace
}  // namespace enginelib::vdisk
