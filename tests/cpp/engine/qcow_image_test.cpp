// The QCOW disk stream: qemu-img's images of every version read back as the
// raw disk they were made from; forged headers are refused and forged
// tables fail the read instead of reading as other bytes.
#include <gtest/gtest.h>

#include <functional>

#include "virtual_disk_images.h"
#include "enginelib/formats/vdisk/qcow_image.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;

struct OpenedDisk {
    HRESULT status = E_FAIL;
    ComPtr<VirtualDisk> disk;
};

OpenedDisk openImage(const Bytes& image) {
    ComPtr<enginetest::MemoryInStream> file(new enginetest::MemoryInStream(image));
    OpenedDisk opened;
    opened.status = openQcowImage(*file.get(), image.size(), opened.disk);
    return opened;
}

// Reads the whole disk in odd-sized pieces that straddle clusters.
HRESULT readAll(VirtualDisk& disk, Bytes& out) {
    out.assign(static_cast<std::size_t>(disk.size()), 0);
    constexpr std::size_t kPiece = 100003;
    for (std::size_t at = 0; at < out.size(); at += kPiece) {
        const std::size_t count = std::min(kPiece, out.size() - at);
        if (const HRESULT status = disk.readAt(at, out.data() + at, count); status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

const Bytes& raw() {
    static const Bytes disk = enginetest::compressibleDisk();
    return disk;
}

class QcowVersions : public testing::TestWithParam<const char*> {};

TEST_P(QcowVersions, ReadBackAsTheRawDisk) {
    const OpenedDisk opened = openImage(enginetest::qemuImage(raw(), GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.disk->size(), raw().size());
    Bytes read;
    ASSERT_EQ(readAll(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
}

INSTANTIATE_TEST_SUITE_P(QemuImages, QcowVersions,
                         testing::Values("-O qcow", "-O qcow2 -o compat=0.10", "-O qcow2 -o compat=1.1", "-O qcow2 -c",
                                         "-O qcow2 -o compat=1.1,cluster_size=512",
                                         "-O qcow2 -c -o cluster_size=2M"));

// Clusters of 64 KiB and less: the range from 2 MiB to 3 MiB is unallocated.
class QcowZeroRuns : public testing::TestWithParam<const char*> {};

TEST_P(QcowZeroRuns, CoverOnlyZeros) {
    const OpenedDisk opened = openImage(enginetest::qemuImage(raw(), GetParam()));
    ASSERT_EQ(opened.status, S_OK);
    UInt64 zeros = 0;
    ASSERT_EQ(opened.disk->zerosAt(2 << 20, zeros), S_OK);
    EXPECT_GT(zeros, 0u);
    EXPECT_LE((2 << 20) + zeros, (3u << 20) + 512);
    ASSERT_EQ(opened.disk->zerosAt(1 << 20, zeros), S_OK);
    EXPECT_EQ(zeros, 0u);
}

INSTANTIATE_TEST_SUITE_P(QemuImages, QcowZeroRuns,
                         testing::Values("-O qcow", "-O qcow2 -o compat=0.10", "-O qcow2 -c",
                                         "-O qcow2 -o compat=1.1,cluster_size=512"));

// Header fields of a version 3 image (64 KiB clusters).
constexpr std::size_t kBackingOffset = 8;
constexpr std::size_t kClusterBits = 20;
constexpr std::size_t kDiskSize = 24;
constexpr std::size_t kCryptMethod = 32;
constexpr std::size_t kL1Size = 36;
constexpr std::size_t kL1Offset = 40;
constexpr std::size_t kIncompatible = 72;

Bytes version3(const std::string& extra = "") {
    return enginetest::qemuImage(raw(), "-O qcow2 -o compat=1.1" + extra);
}

struct ForgedHeader {
    const char* name;
    std::function<void(Bytes&)> forge;
};

void PrintTo(const ForgedHeader& c, std::ostream* out) { *out << c.name; }

class QcowForgedHeader : public testing::TestWithParam<ForgedHeader> {};

TEST_P(QcowForgedHeader, IsRefused) {
    Bytes image = version3();
    ASSERT_EQ(openImage(image).status, S_OK);
    GetParam().forge(image);
    EXPECT_EQ(openImage(image).status, S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, QcowForgedHeader,
    testing::Values(
        ForgedHeader{"ClusterBits30", [](Bytes& b) { enginetest::putBigEndian(b, kClusterBits, 30, 4); }},
        ForgedHeader{"ClusterBits8", [](Bytes& b) { enginetest::putBigEndian(b, kClusterBits, 8, 4); }},
        ForgedHeader{"HugeL1Size", [](Bytes& b) { enginetest::putBigEndian(b, kL1Size, 0xFFFFFFFF, 4); }},
        ForgedHeader{"L1TooSmallForTheDisk", [](Bytes& b) { enginetest::putBigEndian(b, kDiskSize, 1ull << 40, 8); }},
        ForgedHeader{"L1PastTheEnd", [](Bytes& b) { enginetest::putBigEndian(b, kL1Offset, b.size() - 4, 8); }},
        ForgedHeader{"BackingFile", [](Bytes& b) { enginetest::putBigEndian(b, kBackingOffset, 0x200, 8); }},
        ForgedHeader{"Encrypted", [](Bytes& b) { enginetest::putBigEndian(b, kCryptMethod, 1, 4); }},
        ForgedHeader{"CorruptBit", [](Bytes& b) { enginetest::putBigEndian(b, kIncompatible, 2, 8); }},
        ForgedHeader{"ExternalDataFile", [](Bytes& b) { enginetest::putBigEndian(b, kIncompatible, 4, 8); }},
        ForgedHeader{"CompressionType", [](Bytes& b) { enginetest::putBigEndian(b, kIncompatible, 8, 8); }},
        ForgedHeader{"ExtendedL2", [](Bytes& b) { enginetest::putBigEndian(b, kIncompatible, 16, 8); }},
        ForgedHeader{"UnknownBit", [](Bytes& b) { enginetest::putBigEndian(b, kIncompatible, 1ull << 40, 8); }},
        ForgedHeader{"Version4", [](Bytes& b) { enginetest::putBigEndian(b, 4, 4, 4); }}));

TEST(QcowImage, DirtyBitStillReads) {
    Bytes image = version3();
    enginetest::putBigEndian(image, kIncompatible, 1, 8);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    ASSERT_EQ(readAll(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
}

TEST(QcowImage, BackingFileFromQemuIsRefused) {
    enginetest::TempDir dir;
    enginetest::writeFile(dir.path() / "base.raw", raw());
    enginetest::run("qemu-img create -q -f qcow2 -F raw -b " + enginetest::quoted(dir.path() / "base.raw") + " " +
                    enginetest::quoted(dir.path() / "top.qcow2"));
    EXPECT_EQ(openImage(enginetest::readFile(dir.path() / "top.qcow2")).status, S_FALSE);
}

std::size_t l1Offset(const Bytes& image) {
    return static_cast<std::size_t>(enginetest::bigEndianAt(image, kL1Offset, 8));
}

TEST(QcowImage, L2TablePastTheEndFailsTheRead) {
    Bytes image = version3();
    enginetest::putBigEndian(image, l1Offset(image), (image.size() + (1 << 16)) | 1ull << 63, 8);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    EXPECT_EQ(readAll(*opened.disk.get(), read), kCorruptImage);
}

TEST(QcowImage, ClusterPastTheEndFailsTheRead) {
    Bytes image = version3();
    const auto l2 = static_cast<std::size_t>(enginetest::bigEndianAt(image, l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    enginetest::putBigEndian(image, l2, (image.size() + (1 << 16)) & ~std::uint64_t{0xFFFF}, 8);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    EXPECT_EQ(readAll(*opened.disk.get(), read), kCorruptImage);
}

TEST(QcowImage, TablesPointingAtThemselvesEnd) {
    Bytes image = version3();
    const std::size_t l1 = l1Offset(image);
    const auto l2 = static_cast<std::size_t>(enginetest::bigEndianAt(image, l1, 8) & 0x00FFFFFFFFFFFE00);
    // The L2 table's first cluster is the L2 table itself, its second the header.
    enginetest::putBigEndian(image, l2, l2 | 1ull << 63, 8);
    enginetest::putBigEndian(image, l2 + 8, 1ull << 63, 8);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    ASSERT_EQ(readAll(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(std::equal(read.begin() + (1 << 17), read.end(), raw().begin() + (1 << 17)));
}

TEST(QcowImage, GarbledCompressedClusterFailsTheRead) {
    Bytes image = enginetest::qemuImage(raw(), "-O qcow2 -c");
    const auto l2 = static_cast<std::size_t>(enginetest::bigEndianAt(image, l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    const std::uint64_t entry = enginetest::bigEndianAt(image, l2, 8);
    ASSERT_NE(entry & 1ull << 62, 0u);
    const auto host = static_cast<std::size_t>(entry & ((1ull << 54) - 1));
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(host), image.begin() + static_cast<std::ptrdiff_t>(host) + 64,
              0xFF);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

TEST(QcowImage, CompressedClusterShortOfAClusterFailsTheRead) {
    Bytes image = enginetest::qemuImage(raw(), "-O qcow2 -c");
    const auto l2 = static_cast<std::size_t>(enginetest::bigEndianAt(image, l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    const std::uint64_t entry = enginetest::bigEndianAt(image, l2, 8);
    const auto host = static_cast<std::size_t>(entry & ((1ull << 54) - 1));
    // A stored block of 5 bytes, final: a complete stream too short.
    const Bytes shortStream{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    std::copy(shortStream.begin(), shortStream.end(), image.begin() + static_cast<std::ptrdiff_t>(host));
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

}  // namespace
}  // namespace enginelib::vdisk
