// VHDX images made by qemu-img at test time, forged where a test says: the
// header with the higher sequence number rules, checksums of headers and
// region tables are checked, a log to replay, a parent, a required item the
// reader does not know and an impossible geometry are not opened, and a
// block table entry that points nowhere fails the item. A disk past the
// first sector bitmap entry of the table reads where qemu-io wrote it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/crc32c.h"
#include "enginelib/formats/vdisk/disk_image_reader.h"
#include "enginelib/formats/vdisk/vhdx_image.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::decode;
using enginetest::kMiB;
using testsupport::put32le;
using testsupport::put64le;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kHeaders[] = {64 * kKiB, 128 * kKiB};
constexpr std::size_t kRegionTables[] = {192 * kKiB, 256 * kKiB};

std::unique_ptr<FormatReader> noTables(Byte) { return nullptr; }
std::unique_ptr<FormatReader> noVolumes() { return nullptr; }

OpenedFormatReader openVhdx(Bytes image) {
    return OpenedFormatReader(makeDiskImageReader(openVhdxImage, noTables, noVolumes), std::move(image));
}

// Rewrites the CRC-32C of the structure of `size` bytes at `at`.
void reseal(Bytes& image, std::size_t at, std::size_t size) {
    put32le(image, at + 4, 0);
    put32le(image, at + 4, ~crc32c(~UInt32{0}, image.data() + at, size));
}
void resealHeader(Bytes& image, std::size_t at) { reseal(image, at, 4 * kKiB); }
void resealRegionTables(Bytes& image) {
    for (const std::size_t at : kRegionTables) {
        reseal(image, at, 64 * kKiB);
    }
}

// The header with the higher sequence number.
std::size_t activeHeader(const Bytes& image) {
    return le64(image.data() + kHeaders[1] + 8) > le64(image.data() + kHeaders[0] + 8) ? kHeaders[1] : kHeaders[0];
}
std::size_t otherHeader(const Bytes& image) { return activeHeader(image) == kHeaders[0] ? kHeaders[1] : kHeaders[0]; }

// The region table's entry `index` (0: the table, 1: the metadata, as qemu
// writes them).
std::size_t regionEntry(std::size_t index) { return kRegionTables[0] + 16 + index * 32; }
std::size_t regionOffset(const Bytes& image, std::size_t index) {
    return static_cast<std::size_t>(le64(image.data() + regionEntry(index) + 16));
}
std::size_t batOffset(const Bytes& image) { return regionOffset(image, 0); }

// The metadata item whose entry is `index` (qemu's order: file parameters,
// disk size, disk id, logical and physical sector sizes).
std::size_t metadataEntry(const Bytes& image, std::size_t index) { return regionOffset(image, 1) + 32 + index * 32; }
std::size_t metadataItem(const Bytes& image, std::size_t index) {
    return regionOffset(image, 1) + le32(image.data() + metadataEntry(image, index) + 16);
}

void setLog(Bytes& image, std::size_t header) {
    image[header + 48] = 1;
    resealHeader(image, header);
}

// Copies the region table's first entry into a third, with a new GUID.
void addRegion(Bytes& image, UInt32 flags) {
    std::memcpy(image.data() + regionEntry(2), image.data() + regionEntry(0), 32);
    image[regionEntry(2)] ^= 0xFF;
    put32le(image, regionEntry(2) + 28, flags);
    put32le(image, kRegionTables[0] + 8, 3);
    std::memcpy(image.data() + kRegionTables[1], image.data() + kRegionTables[0], 64 * kKiB);
    resealRegionTables(image);
}

enum class Expect { Reads, NotOpened, ItemFails };

struct Forgery {
    const char* name;
    void (*forge)(Bytes& image);
    Expect expect;
};

class VhdxForgeries : public ::testing::TestWithParam<Forgery> {};

TEST_P(VhdxForgeries, AreAnsweredCleanly) {
    const Bytes raw = enginetest::rawDisk();
    Bytes image = enginetest::qemuImage(raw, enginetest::kQemuVhdxDynamic);
    GetParam().forge(image);
    const OpenedFormatReader disk = openVhdx(image);
    if (GetParam().expect == Expect::NotOpened) {
        EXPECT_EQ(disk.status, S_FALSE);
        return;
    }
    ASSERT_EQ(disk.status, S_OK);
    const auto [outcome, data] = decode(disk, 0);
    if (GetParam().expect == Expect::Reads) {
        EXPECT_EQ(outcome.result(), engine::kOK);
        EXPECT_TRUE(data == raw);
    } else {
        EXPECT_EQ(outcome.result(), engine::kDataError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forged, VhdxForgeries,
    ::testing::Values(
        Forgery{"Untouched", [](Bytes&) {}, Expect::Reads},
        Forgery{"NoFileIdentifier", [](Bytes& image) { image[0] = 'V'; }, Expect::NotOpened},
        Forgery{"ActiveHeaderDamaged", [](Bytes& image) { image[activeHeader(image) + 100] ^= 1; }, Expect::Reads},
        Forgery{"BothHeadersDamaged",
                [](Bytes& image) {
                    for (const std::size_t at : kHeaders) {
                        image[at + 100] ^= 1;
                    }
                },
                Expect::NotOpened},
        Forgery{"LogInTheActiveHeader", [](Bytes& image) { setLog(image, activeHeader(image)); }, Expect::NotOpened},
        Forgery{"LogInTheOlderHeader", [](Bytes& image) { setLog(image, otherHeader(image)); }, Expect::Reads},
        Forgery{"OneRegionTableDamaged", [](Bytes& image) { image[kRegionTables[0] + 20] ^= 1; }, Expect::Reads},
        Forgery{"BothRegionTablesDamaged",
                [](Bytes& image) {
                    for (const std::size_t at : kRegionTables) {
                        image[at + 20] ^= 1;
                    }
                },
                Expect::NotOpened},
        Forgery{"UnknownRequiredRegion", [](Bytes& image) { addRegion(image, 1); }, Expect::NotOpened},
        Forgery{"UnknownOptionalRegion", [](Bytes& image) { addRegion(image, 0); }, Expect::Reads},
        Forgery{"TableRegionPastEnd",
                [](Bytes& image) {
                    put64le(image, regionEntry(0) + 16, image.size() + kMiB);
                    std::memcpy(image.data() + kRegionTables[1], image.data() + kRegionTables[0], 64 * kKiB);
                    resealRegionTables(image);
                },
                Expect::NotOpened},
        Forgery{"HasParent", [](Bytes& image) { image[metadataItem(image, 0) + 4] |= 2; }, Expect::NotOpened},
        Forgery{"UnknownRequiredMetadata", [](Bytes& image) { image[metadataEntry(image, 2)] ^= 0xFF; },
                Expect::NotOpened},
        Forgery{"BlockSizeNotAPowerOfTwo", [](Bytes& image) { put32le(image, metadataItem(image, 0), 3 * kMiB); },
                Expect::NotOpened},
        Forgery{"DiskOf4TiB", [](Bytes& image) { put64le(image, metadataItem(image, 1), UInt64{4} << 40); },
                Expect::NotOpened},
        Forgery{"DiskLargerThanItsTable",
                [](Bytes& image) { put64le(image, metadataItem(image, 1), UInt64{1} << 40); }, Expect::NotOpened},
        Forgery{"SectorOf1024Bytes", [](Bytes& image) { put32le(image, metadataItem(image, 3), 1024); },
                Expect::NotOpened},
        Forgery{"SectorOf4096Bytes", [](Bytes& image) { put32le(image, metadataItem(image, 3), 4096); },
                Expect::Reads},
        Forgery{"DiskNotWholeSectors",
                [](Bytes& image) {
                    put32le(image, metadataItem(image, 3), 4096);
                    put64le(image, metadataItem(image, 1), le64(image.data() + metadataItem(image, 1)) - 512);
                },
                Expect::NotOpened},
        Forgery{"BlockPastTheEnd", [](Bytes& image) { put64le(image, batOffset(image), (UInt64{1} << 40) | 6); },
                Expect::ItemFails},
        Forgery{"BlockOverTheHeaders", [](Bytes& image) { put64le(image, batOffset(image), 6); },
                Expect::ItemFails},
        Forgery{"PartiallyPresentBlock", [](Bytes& image) { image[batOffset(image)] |= 7; }, Expect::ItemFails},
        Forgery{"UndefinedState", [](Bytes& image) { image[batOffset(image)] = (image[batOffset(image)] & ~7) | 4; },
                Expect::ItemFails},
        // The file ends 1 MiB into the first block's data.
        Forgery{"Truncated",
                [](Bytes& image) {
                    image.resize(static_cast<std::size_t>((le64(image.data() + batOffset(image)) & ~(kMiB - 1)) + kMiB));
                },
                Expect::ItemFails}),
    [](const auto& info) { return std::string(info.param.name); });

// With 1 MiB blocks and 512-byte sectors a sector bitmap entry follows every
// 4096 payload entries: the blocks past 4 GiB are found behind it.
TEST(VhdxImage, BlocksPastTheFirstBitmapEntry) {
    const enginetest::TempDir dir;
    const auto path = dir.path() / "large.vhdx";
    const std::string quotedPath = enginetest::quoted(path);
    constexpr UInt64 kFar = (UInt64{4} << 30) + 3 * kMiB + 512;
    enginetest::run("qemu-img create -q -f vhdx -o block_size=1048576 " + quotedPath + " 5G");
    enginetest::run("qemu-io -f vhdx -c 'write -q -P 0xab " + std::to_string(kFar) + " 65536' -c 'write -q -P 0xcd " +
                    std::to_string(kMiB) + " 4096' " + quotedPath);
    const enginetest::OpenedDisk opened = enginetest::openDiskImage(openVhdxImage, enginetest::readFile(path));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.disk->size(), UInt64{5} << 30);
    const std::pair<UInt64, Byte> probes[] = {{kFar - 1, 0},     {kFar, 0xAB},      {kFar + 65535, 0xAB},
                                              {kFar + 65536, 0}, {kMiB - 1, 0},     {kMiB, 0xCD},
                                              {kMiB + 4095, 0xCD}, {kMiB + 4096, 0}, {(UInt64{5} << 30) - 1, 0}};
    for (const auto& [offset, expected] : probes) {
        Byte got = 0x11;
        ASSERT_EQ(opened.disk->readAt(offset, &got, 1), S_OK) << offset;
        EXPECT_EQ(got, expected) << offset;
    }
}

}  // namespace
}  // namespace enginelib::vdisk
