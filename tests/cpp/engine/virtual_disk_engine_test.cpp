// The Vhd and Vdi classes: images that qemu-img writes from a raw disk open
// as one item, "disk.img", whose data is the raw disk.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "virtual_disk_images.h"

namespace enginetest {
namespace {

constexpr Byte kVdi = 0xC9;
constexpr Byte kVhd = 0xDC;

struct ClassCase {
    const char* name;
    Byte formatId;
    // Goes unquoted into qemuImage's shell command, so one string can carry several arguments.
    const char* qemuOptions;
};

class VirtualDiskClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(VirtualDiskClasses, ListAndExtractTheDisk) {
    const Bytes raw = rawDisk();
    Opened opened = openArchive(GetParam().formatId, qemuImage(raw, GetParam().qemuOptions));
    // ASSERT ends the test here, since opened.archive is dereferenced next; the size check below
    // guards items[0] the same way.
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, "disk.img");
    EXPECT_EQ(items[0].size, raw.size());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    // Compared inside EXPECT_TRUE, so a mismatch does not make gtest print two buffers of over 4
    // MiB.
    EXPECT_TRUE(callback->data()[0] == raw);
}

INSTANTIATE_TEST_SUITE_P(Qemu, VirtualDiskClasses,
                         ::testing::Values(ClassCase{"VhdDynamic", kVhd, kQemuVhdDynamic},
                                           ClassCase{"VhdFixed", kVhd, kQemuVhdFixed},
                                           ClassCase{"VdiNormal", kVdi, kQemuVdiNormal},
                                           ClassCase{"VdiStatic", kVdi, kQemuVdiStatic}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized cases run as the suite Qemu/VirtualDiskClasses, so this plain TEST of the same
// name stays a suite apart. Each image here is one that the other class opens above, so S_FALSE
// comes from the choice of format id.
TEST(VirtualDiskClasses, EachClassOpensItsOwnFormatOnly) {
    const Bytes raw = rawDisk();
    EXPECT_EQ(openArchive(kVdi, qemuImage(raw, kQemuVhdDynamic)).status, S_FALSE);
    EXPECT_EQ(openArchive(kVhd, qemuImage(raw, kQemuVdiNormal)).status, S_FALSE);
}

}  // namespace
}  // namespace enginetest
