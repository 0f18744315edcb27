// The QCOW disk stream: qemu-img's images of every version read back as the
// raw disk they were made from; forged headers are refused and forged
// tables fail the read instead of reading as other bytes.
#include <gtest/gtest.h>

#include <functional>

#include "byte_builders.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/qcow_image.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::OpenedDisk;
using enginetest::readWholeDisk;
using testsupport::put32be;
using testsupport::put64be;

OpenedDisk openImage(const Bytes& image) { return enginetest::openDiskImage(openQcowImage, image); }

// Built once and shared, so the images and the expected bytes come from the same disk.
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
    ASSERT_EQ(readWholeDisk(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
}

// The parameters are qemu-img options. Cluster sizes 512 and 2M are the smallest and largest qcow2
// allows, 9 and 21 cluster bits.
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
    // The run may end early, as a caller can ask again, but it must not reach more than 512 bytes
    // past the hole's end at 3 MiB. The second call, at 1 MiB, has to overwrite the earlier count
    // with 0.
    ASSERT_EQ(opened.disk->zerosAt(2 << 20, zeros), S_OK);
    EXPECT_GT(zeros, 0u);
    EXPECT_LE((2 << 20) + zeros, (3u << 20) + 512);
    ASSERT_EQ(opened.disk->zerosAt(1 << 20, zeros), S_OK);
    EXPECT_EQ(zeros, 0u);
}

// The 2M cluster size is left out: a cluster from 2 MiB to 4 MiB would reach past the hole.
INSTANTIATE_TEST_SUITE_P(QemuImages, QcowZeroRuns,
                         testing::Values("-O qcow", "-O qcow2 -o compat=0.10", "-O qcow2 -c",
                                         "-O qcow2 -o compat=1.1,cluster_size=512"));

// Header fields of a version 3 image (64 KiB clusters).
constexpr std::size_t kBackingOffset = 8;
// Byte offsets of big-endian fields. Cluster bits, encryption method and L1 size are 4 bytes wide;
// the backing offset, disk size, L1 offset and incompatible features are 8, so the forging code
// must pick put32be or put64be to match.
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

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const ForgedHeader& c, std::ostream* out) { *out << c.name; }

class QcowForgedHeader : public testing::TestWithParam<ForgedHeader> {};

TEST_P(QcowForgedHeader, IsRefused) {
    Bytes image = version3();
    // The untouched image must open first, so that the refusal below can only come from the forged
    // field.
    ASSERT_EQ(openImage(image).status, S_OK);
    GetParam().forge(image);
    EXPECT_EQ(openImage(image).status, S_FALSE);
}

// Cluster bits 8 is just under the lower limit of 9. A disk of 1 << 40 bytes needs 2048 L1
// entries, since an L2 table of 8192 entries covers 512 MiB. An L1 table starting 4 bytes before
// the end has no room for one 8-byte entry. The feature cases each set a single bit: 2 is bit 1,
// 16 is bit 4.
INSTANTIATE_TEST_SUITE_P(
    Headers, QcowForgedHeader,
    testing::Values(
        ForgedHeader{"ClusterBits30", [](Bytes& b) { put32be(b, kClusterBits, 30); }},
        ForgedHeader{"ClusterBits8", [](Bytes& b) { put32be(b, kClusterBits, 8); }},
        ForgedHeader{"HugeL1Size", [](Bytes& b) { put32be(b, kL1Size, 0xFFFFFFFF); }},
        ForgedHeader{"L1TooSmallForTheDisk", [](Bytes& b) { put64be(b, kDiskSize, 1ull << 40); }},
        ForgedHeader{"L1PastTheEnd", [](Bytes& b) { put64be(b, kL1Offset, b.size() - 4); }},
        ForgedHeader{"BackingFile", [](Bytes& b) { put64be(b, kBackingOffset, 0x200); }},
        ForgedHeader{"Encrypted", [](Bytes& b) { put32be(b, kCryptMethod, 1); }},
        ForgedHeader{"CorruptBit", [](Bytes& b) { put64be(b, kIncompatible, 2); }},
        ForgedHeader{"ExternalDataFile", [](Bytes& b) { put64be(b, kIncompatible, 4); }},
        ForgedHeader{"CompressionType", [](Bytes& b) { put64be(b, kIncompatible, 8); }},
        ForgedHeader{"ExtendedL2", [](Bytes& b) { put64be(b, kIncompatible, 16); }},
        ForgedHeader{"UnknownBit", [](Bytes& b) { put64be(b, kIncompatible, 1ull << 40); }},
        ForgedHeader{"Version4", [](Bytes& b) { put32be(b, 4, 4); }}));

// Bit 0 says only that the reference counts may be stale. Reading doesn't need them, so this
// incompatible bit is accepted where the others are refused.
TEST(QcowImage, DirtyBitStillReads) {
    Bytes image = version3();
    put64be(image, kIncompatible, 1);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    ASSERT_EQ(readWholeDisk(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
}

// Clusters absent from the top image would have to come from base.raw, which the reader isn't
// given; reading them as zeros would be wrong.
TEST(QcowImage, BackingFileFromQemuIsRefused) {
    enginetest::TempDir dir;
    enginetest::writeFile(dir.path() / "base.raw", raw());
    enginetest::run("qemu-img create -q -f qcow2 -F raw -b " + enginetest::quoted(dir.path() / "base.raw") + " " +
                    enginetest::quoted(dir.path() / "top.qcow2"));
    EXPECT_EQ(openImage(enginetest::readFile(dir.path() / "top.qcow2")).status, S_FALSE);
}

std::size_t l1Offset(const Bytes& image) {
    return static_cast<std::size_t>(enginelib::bigEndian(image.data() + kL1Offset, 8));
}

TEST(QcowImage, L2TablePastTheEndFailsTheRead) {
    Bytes image = version3();
    // Entry 0 of the L1 table now points beyond the file, with bit 63, the copied flag, kept set.
    // Opening still succeeds: the damage shows when the table is used.
    put64be(image, l1Offset(image), (image.size() + (1 << 16)) | 1ull << 63);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    EXPECT_EQ(readWholeDisk(*opened.disk.get(), read), kCorruptImage);
}

TEST(QcowImage, ClusterPastTheEndFailsTheRead) {
    Bytes image = version3();
    // The mask keeps bits 9 to 55 of the L1 entry, the table's offset, and drops the flag in bit
    // 63.
    const auto l2 =
        static_cast<std::size_t>(enginelib::bigEndian(image.data() + l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    // Rounding down to a cluster boundary keeps the low flag bits clear and still lands past the
    // end: size 0x50200 gives 0x60200, then 0x60000.
    put64be(image, l2, (image.size() + (1 << 16)) & ~std::uint64_t{0xFFFF});
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    EXPECT_EQ(readWholeDisk(*opened.disk.get(), read), kCorruptImage);
}

TEST(QcowImage, TablesPointingAtThemselvesEnd) {
    Bytes image = version3();
    const std::size_t l1 = l1Offset(image);
    const auto l2 = static_cast<std::size_t>(enginelib::bigEndian(image.data() + l1, 8) & 0x00FFFFFFFFFFFE00);
    // The L2 table's first cluster is the L2 table itself, its second the header.
    put64be(image, l2, l2 | 1ull << 63);
    put64be(image, l2 + 8, 1ull << 63);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    ASSERT_EQ(readWholeDisk(*opened.disk.get(), read), S_OK);
    // The first two 64 KiB clusters were redirected, so the comparison starts at 2 * 65536 =
    // 131072. Everything after them must be unaffected.
    EXPECT_TRUE(std::equal(read.begin() + (1 << 17), read.end(), raw().begin() + (1 << 17)));
}

TEST(QcowImage, GarbledCompressedClusterFailsTheRead) {
    Bytes image = enginetest::qemuImage(raw(), "-O qcow2 -c");
    const auto l2 =
        static_cast<std::size_t>(enginelib::bigEndian(image.data() + l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    const std::uint64_t entry = enginelib::bigEndian(image.data() + l2, 8);
    // Bit 62 marks a compressed cluster; the offset below is decoded by that layout and would be
    // wrong for a plain entry.
    ASSERT_NE(entry & 1ull << 62, 0u);
    // With 16 cluster bits the host offset takes the low 62 - (16 - 8) = 54 bits; the bits above
    // it count sectors.
    const auto host = static_cast<std::size_t>(entry & ((1ull << 54) - 1));
    // A first byte of 0xFF announces the reserved deflate block type 3, so inflating fails at
    // once.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(host), image.begin() + static_cast<std::ptrdiff_t>(host) + 64,
              0xFF);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

TEST(QcowImage, CompressedClusterShortOfAClusterFailsTheRead) {
    Bytes image = enginetest::qemuImage(raw(), "-O qcow2 -c");
    const auto l2 =
        static_cast<std::size_t>(enginelib::bigEndian(image.data() + l1Offset(image), 8) & 0x00FFFFFFFFFFFE00);
    const std::uint64_t entry = enginelib::bigEndian(image.data() + l2, 8);
    const auto host = static_cast<std::size_t>(entry & ((1ull << 54) - 1));
    // A stored block of 5 bytes, final: a complete stream too short.
    const Bytes shortStream{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    // Inflating this ends without an error after 5 bytes, so only a check against the cluster's
    // 65536 bytes can catch it.
    std::copy(shortStream.begin(), shortStream.end(), image.begin() + static_cast<std::ptrdiff_t>(host));
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

}  // namespace
}  // namespace enginelib::vdisk
