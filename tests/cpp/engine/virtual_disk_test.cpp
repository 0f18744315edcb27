// Virtual disk images (VHD fixed and dynamic, VDI static and normal) made by
// qemu-img from a raw disk at test time: the image streams and the shared
// reader give the raw disk back byte for byte, a partition table inside is
// handed to its reader over the disk, and forged headers fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_test_support.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/vdi_image.h"
#include "enginelib/formats/vdisk/vhd_image.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::MemoryInStream;

class MemoryOutStream final : public enginetest::RefCounted, public ISequentialOutStream {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
        const auto* bytes = static_cast<const Byte*>(data);
        this->data.insert(this->data.end(), bytes, bytes + size);
        if (processed != nullptr) {
            *processed = size;
        }
        return S_OK;
    }
    Bytes data;
};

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

std::unique_ptr<FormatReader> mbrStandIn(Byte id) {
    return id == 0xDB ? std::make_unique<FirstPartitionReader>() : nullptr;
}

// A reader that opened an image, with the stream it reads.
struct OpenDisk {
    OpenDisk(Bytes image, DiskImageOpener open, PartitionReaderFactory tables = noTables)
        : stream(new MemoryInStream(std::move(image))), reader(makeDiskImageReader(open, tables)) {
        UInt64 size = 0;
        stream->Seek(0, STREAM_SEEK_END, &size);
        status = reader->open(*stream.get(), size, password);
    }

    std::pair<ItemOutcome, Bytes> decode(UInt32 index) const {
        ComPtr<MemoryOutStream> out(new MemoryOutStream);
        PasswordRequest request(nullptr);
        const ItemOutcome outcome = reader->newDecoder(*stream.get())->decode(index, out.get(), request);
        return {outcome, out->data};
    }

    ComPtr<MemoryInStream> stream;
    std::unique_ptr<FormatReader> reader;
    PasswordRequest password{nullptr};
    HRESULT status = E_FAIL;
};

class VirtualDiskImages : public ::testing::TestWithParam<ImageKind> {};

TEST_P(VirtualDiskImages, WholeDiskIsTheRawDisk) {
    const Bytes raw = rawDisk();
    const OpenDisk disk(convert(raw, GetParam()), GetParam().open);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    EXPECT_EQ(disk.reader->items()[0].path, u"disk.img");
    EXPECT_EQ(disk.reader->items()[0].size, raw.size());
    const auto [outcome, data] = disk.decode(0);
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
    const OpenDisk disk(convert(raw, GetParam()), GetParam().open, mbrStandIn);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    EXPECT_EQ(disk.reader->items()[0].path, u"0.test");
    const auto [outcome, data] = disk.decode(0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_TRUE(data == Bytes(raw.begin() + 2048 * 512, raw.begin() + (2048 + 4096) * 512));
}

INSTANTIATE_TEST_SUITE_P(Qemu, VirtualDiskImages, ::testing::Values(kVhdDynamic, kVhdFixed, kVdiDynamic, kVdiStatic),
                         [](const auto& info) { return std::string(info.param.name); });

// Unallocated blocks are written as zeros without reading the image.
TEST(VirtualDiskReader, HolesAreNotRead) {
    const Bytes raw(3 * kMiB, 0);
    const OpenDisk disk(convert(raw, kVhdDynamic), openVhdImage);
    ASSERT_EQ(disk.status, S_OK);
    const UInt64 readToOpen = disk.stream->bytesRead();
    const auto [outcome, data] = disk.decode(0);
    EXPECT_EQ(outcome.result(), engine::kOK);
    EXPECT_TRUE(data == raw);
    EXPECT_EQ(disk.stream->bytesRead(), readToOpen);
}

// A 2 TiB disk is listed and read where asked, never held whole.
TEST(VirtualDiskReader, LargestDisksOpen) {
    const enginetest::TempDir dir;
    const auto path = dir.path() / "large.vdi";
    enginetest::run("qemu-img create -q -f vdi " + enginetest::quoted(path) + " 2T");
    const OpenDisk disk(enginetest::readFile(path), openVdiImage);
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

void putBe32(Bytes& bytes, std::size_t at, UInt32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<Byte>(value >> (24 - 8 * i));
    }
}

void putLe32(Bytes& bytes, std::size_t at, UInt32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<Byte>(value >> (8 * i));
    }
}

// Rewrites the checksum of the VHD footer at `at`.
void resealFooter(Bytes& image, std::size_t at) {
    putBe32(image, at + 64, 0);
    UInt32 sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += image[at + i];
    }
    putBe32(image, at + 64, ~sum);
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
             putBe32(image, at + 60, 4);
             resealFooter(image, at);
         }
     },
     S_FALSE},
    {"VhdBlockSizeZero", &kVhdDynamic, [](Bytes& image) { putBe32(image, vhdDynamicHeader(image) + 32, 0); }, S_FALSE},
    {"VhdHugeTable", &kVhdDynamic,
     [](Bytes& image) { putBe32(image, vhdDynamicHeader(image) + 28, 0x7FFFFFFF); }, S_FALSE},
    {"VhdBlockPastTheEnd", &kVhdDynamic, [](Bytes& image) { putBe32(image, vhdTable(image), 0x00FFFFFF); }, S_OK},
    {"VdiBlockSizeZero", &kVdiDynamic, [](Bytes& image) { putLe32(image, 0x178, 0); }, S_FALSE},
    {"VdiHugeBlockCount", &kVdiDynamic, [](Bytes& image) { putLe32(image, 0x180, 0x7FFFFFFF); }, S_FALSE},
    {"VdiDifferencing", &kVdiDynamic, [](Bytes& image) { putLe32(image, 0x4C, 4); }, S_FALSE},
    {"VdiBlockPastTheEnd", &kVdiStatic, [](Bytes& image) { putLe32(image, le32(image.data() + 0x154), 0x00FFFFFF); },
     S_OK},
};

class ForgedImages : public ::testing::TestWithParam<Forgery> {};

TEST_P(ForgedImages, FailCleanly) {
    Bytes image = convert(rawDisk(), *GetParam().kind);
    GetParam().forge(image);
    const OpenDisk disk(image, GetParam().kind->open);
    ASSERT_EQ(disk.status, GetParam().openStatus);
    if (disk.status == S_OK) {
        EXPECT_EQ(disk.decode(0).first.result(), engine::kDataError);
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
    putBe32(image, vhdTable(image) + 4, 0x00FFFFFF);
    const OpenDisk disk(image, kVhdDynamic.open, mbrStandIn);
    ASSERT_EQ(disk.status, S_OK);
    ASSERT_EQ(disk.reader->items().size(), 1u);
    const ItemOutcome outcome = disk.decode(0).first;
    EXPECT_EQ(outcome.result(), engine::kDataError);
    EXPECT_EQ(outcome.failure(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Forged, ForgedImages, ::testing::ValuesIn(kForgeries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginelib::vdisk
