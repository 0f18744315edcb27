// Virtual disk images (VHD fixed and dynamic, VDI static and normal) made by
// qemu-img from a raw disk at test time: the image streams and the shared
// reader give the raw disk back byte for byte, a partition table inside is
// handed to its reader over the disk, and forged headers fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/vdi_image.h"
#include "enginelib/formats/vdisk/vhd_image.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::MemoryInStream;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using testsupport::put32be;
using testsupport::put32le;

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
                return {engine::kOK, status};
            }
            if (got != data.size()) {
                return {engine::kDataError, S_OK};
            }
            out->Write(data.data(), got, nullptr);
            return {};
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

std::unique_ptr<FormatReader> mbrStandIn(Byte id) {
    return id == 0xDB ? std::make_unique<FirstPartitionReader>() : nullptr;
}

// The disk image reader opened over `image`.
OpenedFormatReader openDisk(Bytes image, DiskImageOpener open, PartitionReaderFactory tables = noTables) {
    return OpenedFormatReader(makeDiskImageReader(open, tables), std::move(image));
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
    EXPECT_EQ(outcome.result, engine::kOK);
    EXPECT_EQ(outcome.failure, S_OK);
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
    EXPECT_EQ(outcome.result, engine::kOK);
    EXPECT_TRUE(data == Bytes(raw.begin() + 2048 * 512, raw.begin() + (2048 + 4096) * 512));
}

INSTANTIATE_TEST_SUITE_P(Qemu, VirtualDiskImages, ::testing::Values(kVhdDynamic, kVhdFixed, kVdiDynamic, kVdiStatic),
                         [](const auto& info) { return std::string(info.param.name); });

// Unallocated blocks are written as zeros without reading the image.
TEST(VirtualDiskReader, HolesAreNotRead) {
    const Bytes raw(3 * kMiB, 0);
    const OpenedFormatReader disk = openDisk(convert(raw, kVhdDynamic), openVhdImage);
    ASSERT_EQ(disk.status, S_OK);
    const UInt64 readToOpen = disk.stream->bytesRead();
    const auto [outcome, data] = decode(disk, 0);
    EXPECT_EQ(outcome.result, engine::kOK);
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
        EXPECT_EQ(decode(disk, 0).outcome.result, engine::kDataError);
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
    EXPECT_EQ(outcome.result, engine::kDataError);
    EXPECT_EQ(outcome.failure, S_OK);
}

INSTANTIATE_TEST_SUITE_P(Forged, ForgedImages, ::testing::ValuesIn(kForgeries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginelib::vdisk
