// The VMDK disk stream: qemu-img's monolithic sparse and stream-optimized
// disks read back as the raw disk they were made from; forged headers and
// tables are refused or fail the read.
#include <gtest/gtest.h>

#include <functional>

#include "byte_builders.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/vmdk_image.h"

namespace enginelib::vdisk {
namespace {

using enginetest::Bytes;
using enginetest::OpenedDisk;
using enginetest::readWholeDisk;
using testsupport::put32le;
using testsupport::put64le;

// The disk in the result may be used only once status has been checked to be S_OK, which is why
// the tests below assert the status before they touch opened.disk.
OpenedDisk openImage(const Bytes& image) { return enginetest::openDiskImage(openVmdkImage, image); }

// Built on the first call and then shared by reference for the rest of the run, so a test that
// wants to change bytes must work on a copy.
const Bytes& raw() {
    static const Bytes disk = enginetest::compressibleDisk();
    return disk;
}

const Bytes& sparse() {
    static const Bytes image = enginetest::qemuImage(raw(), "-O vmdk -o subformat=monolithicSparse");
    return image;
}

const Bytes& streamOptimized() {
    static const Bytes image = enginetest::qemuImage(raw(), "-O vmdk -o subformat=streamOptimized");
    return image;
}

// The parameter is a function that returns a pointer to an image, not the image itself. The suite
// is registered before main runs, and this way qemuImage is not called until a test body asks for
// its image.
class VmdkSubformats : public testing::TestWithParam<const Bytes* (*)()> {};

TEST_P(VmdkSubformats, ReadBackAsTheRawDisk) {
    const OpenedDisk opened = openImage(*GetParam()());
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.disk->size(), raw().size());
    Bytes read;
    ASSERT_EQ(readWholeDisk(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
    UInt64 zeros = 0;
    // The zero run at 2 MiB must not be empty, and it may end at most 512 bytes past 3 MiB. That
    // allows from 1 to 1,049,088 zeros; a longer answer would let a caller skip real data.
    ASSERT_EQ(opened.disk->zerosAt(2 << 20, zeros), S_OK);
    EXPECT_GT(zeros, 0u);
    EXPECT_LE((2 << 20) + zeros, (3u << 20) + 512);
}

// Lambdas without captures convert to the plain function pointers the suite takes as its
// parameter.
INSTANTIATE_TEST_SUITE_P(QemuImages, VmdkSubformats,
                         testing::Values([] { return &sparse(); }, [] { return &streamOptimized(); }));

// Header fields: flags 8, capacity 12, grain size 20, descriptor 28/36,
// entries per grain table 44, grain directory 56, compression 77.
struct ForgedHeader {
    const char* name;
    // Edits the given image in place; IsRefused hands it a copy, so the cases cannot affect one
    // another.
    std::function<void(Bytes&)> forge;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of a
// dump of the object's bytes.
void PrintTo(const ForgedHeader& c, std::ostream* out) { *out << c.name; }

class VmdkForgedHeader : public testing::TestWithParam<ForgedHeader> {};

TEST_P(VmdkForgedHeader, IsRefused) {
    Bytes image = sparse();
    GetParam().forge(image);
    EXPECT_EQ(openImage(image).status, S_FALSE);
}

// Every case alters one thing in a good image, so a refusal can be traced to that field.
// DirectoryPastTheEnd uses size / 512, the first sector number that no longer lies in the file.
// CompressedWithoutMarkers adds bit 16 to the flags and keeps the others.
INSTANTIATE_TEST_SUITE_P(
    Headers, VmdkForgedHeader,
    testing::Values(ForgedHeader{"GrainNotPowerOfTwo", [](Bytes& b) { put64le(b, 20, 100); }},
                    ForgedHeader{"HugeGrain", [](Bytes& b) { put64le(b, 20, 1ull << 30); }},
                    ForgedHeader{"HugeCapacity", [](Bytes& b) { put64le(b, 12, 1ull << 50); }},
                    ForgedHeader{"DirectoryPastTheEnd", [](Bytes& b) { put64le(b, 56, b.size() / 512); }},
                    ForgedHeader{"NoGrainTableEntries", [](Bytes& b) { put32le(b, 44, 0); }},
                    ForgedHeader{"CompressedWithoutMarkers", [](Bytes& b) { put32le(b, 8, le32(&b[8]) | 1u << 16); }},
                    ForgedHeader{"ParentDisk",
                                 [](Bytes& b) {
                                     const std::string key = "parentCID=ffffffff";
                                     auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
                                     ASSERT_NE(at, b.end());
                                     // The text "parentCID=" is 10 characters long, so the eight
                                     // digits after it are replaced one for one and nothing in the
                                     // descriptor moves.
                                     std::copy_n("12345678", 8, at + 10);
                                 }},
                    ForgedHeader{"Version4", [](Bytes& b) { put32le(b, 4, 4); }}));

// The header says the grain directory is at the end; a footer (a copy of
// the header with the real offset) between a footer marker and the
// end-of-stream marker holds it.
Bytes directoryAtEnd(bool withFooter) {
    Bytes image = streamOptimized();
    // Must be taken before the next line overwrites offset 56, because the footer needs the real
    // directory offset.
    const Bytes header(image.begin(), image.begin() + 512);
    put64le(image, 56, ~0ull);
    Bytes footerMarker(512, 0);
    put32le(footerMarker, 12, 3);
    image.insert(image.end(), footerMarker.begin(), footerMarker.end());
    if (withFooter) {
        image.insert(image.end(), header.begin(), header.end());
    } else {
        // A zeroed sector takes the footer's place, so both variants grow by 1536 bytes and differ
        // in nothing but the footer's content.
        image.insert(image.end(), 512, 0);
    }
    image.insert(image.end(), 512, 0);
    return image;
}

TEST(VmdkImage, DirectoryAtTheEndIsFoundThroughTheFooter) {
    const OpenedDisk opened = openImage(directoryAtEnd(true));
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    ASSERT_EQ(readWholeDisk(*opened.disk.get(), read), S_OK);
    EXPECT_TRUE(read == raw());
}

TEST(VmdkImage, DirectoryAtTheEndWithoutFooterIsRefused) {
    EXPECT_EQ(openImage(directoryAtEnd(false)).status, S_FALSE);
}

// Offsets in the image count 512-byte sectors. The directory entry has 32 bits and is widened
// before the multiplication, which could otherwise overflow.
std::size_t firstTable(const Bytes& image) {
    const std::size_t directory = le64(&image[56]) * 512;
    return static_cast<std::size_t>(le32(&image[directory])) * 512;
}

TEST(VmdkImage, GrainPastTheEndFailsTheRead) {
    Bytes image = sparse();
    // Points the first grain 8 sectors past the end: an image of 2048 sectors gets entry 2056. The
    // directory and tables stay valid, so the open succeeds and the read has to notice.
    put32le(image, firstTable(image), static_cast<std::uint32_t>(image.size() / 512 + 8));
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read;
    EXPECT_EQ(readWholeDisk(*opened.disk.get(), read), kCorruptImage);
}

TEST(VmdkImage, GarbledCompressedGrainFailsTheRead) {
    Bytes image = streamOptimized();
    const std::size_t directory = le64(&image[56]) * 512;
    const std::size_t table = static_cast<std::size_t>(le32(&image[directory])) * 512;
    const std::size_t grain = static_cast<std::size_t>(le32(&image[table])) * 512;
    // The first 12 bytes of the grain are its marker, with the data size at offset 8. They stay
    // intact, and the 28 bytes after them, the start of the compressed stream, are garbled.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(grain) + 12,
              image.begin() + static_cast<std::ptrdiff_t>(grain) + 40, 0xFF);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

TEST(VmdkImage, GrainMarkerWithHugeSizeFailsTheRead) {
    Bytes image = streamOptimized();
    const std::size_t directory = le64(&image[56]) * 512;
    const std::size_t table = static_cast<std::size_t>(le32(&image[directory])) * 512;
    const std::size_t grain = static_cast<std::size_t>(le32(&image[table])) * 512;
    // The size is so close to 2^32 that adding 16 in 32 bits would wrap to 0 and slip past a
    // bounds check.
    put32le(image, grain + 8, 0xFFFFFFF0);
    const OpenedDisk opened = openImage(image);
    ASSERT_EQ(opened.status, S_OK);
    Bytes read(100);
    EXPECT_EQ(opened.disk->readAt(0, read.data(), read.size()), kCorruptImage);
}

}  // namespace
}  // namespace enginelib::vdisk
