// Virtual disk images through the engine's classes: a disk without a
// partition table is one item, "disk.img", whose data is the whole disk.
#include <gtest/gtest.h>

#include "byte_builders.h"
#include "virtual_disk_images.h"
#include "enginelib/core/byte_order.h"
#include "engine/properties.h"

namespace enginetest {
namespace {

using testsupport::put64be;

// Converts a known disk with qemuImage, opens the result by format id and compares the extracted
// item with the source bytes. Two plain tests edit the image bytes before opening, one to damage a
// stored cluster and one to set a header field. An archive that opens can still hold a failing
// item, so the open status and the item results are checked separately.
constexpr Byte kVmdk = 0xC8;
constexpr Byte kQcow = 0xCA;

struct DiskCase {
    Byte formatId;
    const char* options;
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.options; }

class DiskImageClass : public testing::TestWithParam<DiskCase> {};

TEST_P(DiskImageClass, ListsTheWholeDiskAndExtractsIt) {
    const Bytes raw = compressibleDisk();
    const Opened opened = openArchive(GetParam().formatId, qemuImage(raw, GetParam().options));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, "disk.img");
    EXPECT_EQ(items[0].size, raw.size());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    EXPECT_TRUE(callback->data().at(0) == raw);
}

INSTANTIATE_TEST_SUITE_P(Qcow, DiskImageClass,
                         testing::Values(DiskCase{kQcow, "-O qcow"}, DiskCase{kQcow, "-O qcow2 -o compat=0.10"},
                                         DiskCase{kQcow, "-O qcow2 -c -o compat=1.1"},
                                         DiskCase{kVmdk, "-O vmdk -o subformat=monolithicSparse"},
                                         DiskCase{kVmdk, "-O vmdk -o subformat=streamOptimized"}));

TEST(DiskImageClass, DamagedClusterFailsTheItem) {
    Bytes image = qemuImage(compressibleDisk(), "-O qcow2 -c");
    // Byte 40 of the qcow2 header holds the L1 table's offset; entry 0 of each table leads to the
    // disk's first cluster.
    const auto l1 = static_cast<std::size_t>(enginelib::bigEndian(image.data() + 40, 8));
    const auto l2 = static_cast<std::size_t>(enginelib::bigEndian(image.data() + l1, 8) & 0x00FFFFFFFFFFFE00);
    // In a compressed entry with 64 KiB clusters the host offset takes the low 62 - (16 - 8) = 54
    // bits, with sector count and flags above, so another cluster size needs another mask.
    const auto host = static_cast<std::size_t>(enginelib::bigEndian(image.data() + l2, 8) & ((1ull << 54) - 1));
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(host), image.begin() + static_cast<std::ptrdiff_t>(host) + 64,
              0xFF);
    const Opened opened = openArchive(kQcow, image);
    ASSERT_EQ(opened.status, S_OK);
    for (const bool testMode : {false, true}) {
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        // The call as a whole succeeds in both modes; the damage shows only in the item's own
        // result.
        ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get(), testMode), S_OK);
        EXPECT_EQ(callback->results().at(0), engine::kDataError);
    }
}

TEST(DiskImageClass, ImageWithBackingFileDoesNotOpen) {
    Bytes image = qemuImage(compressibleDisk(), "-O qcow2");
    // A nonzero offset at byte 8 is what declares a backing file in a qcow2 header.
    put64be(image, 8, 0x200);
    EXPECT_EQ(openArchive(kQcow, image).status, S_FALSE);
}

}  // namespace
}  // namespace enginetest
