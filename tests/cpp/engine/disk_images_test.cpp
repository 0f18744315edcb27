// Disk images through the engine's classes: the Fat class (every sector 0
// that ends in 0x55AA) serves a hybrid ISO's files, an MBR's partitions or
// a bare FAT volume's files; the Gpt and Apm classes serve a hybrid
// ISO's files or their tables. Images are written at test time by
// xorriso, sfdisk, sgdisk, mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_builders.h"
#include "engine_test_support.h"

namespace enginetest {
namespace {

using testsupport::put32le;

constexpr Byte kGpt = 0xCB;
constexpr Byte kApm = 0xD4;
constexpr Byte kFat = 0xDA;
constexpr Byte kMbr = 0xDB;

// An ISO 9660 image of two files, written by xorriso with `options`
// ("EFI" in them stands for a small partition image to append).
Bytes xorrisoImage(std::string options) {
    TempDir dir;
    const auto efi = dir.path() / "efi.img";
    writeFile(efi, Bytes(32768, 0xE5));
    if (const std::size_t at = options.find("EFI"); at != std::string::npos) {
        options.replace(at, 3, quoted(efi));
    }
    const auto tree = dir.path() / "tree";
    std::filesystem::create_directories(tree / "sub");
    writeFile(tree / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    Bytes big(70000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<Byte>(i * 7 + i / 251);
    }
    writeFile(tree / "sub" / "big.bin", big);
    const auto image = dir.path() / "image.iso";
    run("xorriso -as mkisofs -R -J " + options + " -o " + quoted(image) + " " + quoted(tree) + " >/dev/null 2>&1");
    return readFile(image);
}

// A hybrid ISO as isohybrid makes it: an MBR whose one partition covers
// the whole image.
Bytes isoWithMbr() {
    Bytes image = xorrisoImage("");
    std::memset(image.data() + 0x1BE, 0, 64);
    image[0x1BE] = 0x80;
    image[0x1BE + 4] = 0x17;
    put32le(image, 0x1BE + 8, 1);
    put32le(image, 0x1BE + 12, static_cast<UInt32>(image.size() / 512 - 1));
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

std::vector<std::string> paths(IInArchive& archive) {
    std::vector<std::string> result;
    for (const ListedItem& item : listItems(archive)) {
        result.push_back(item.path.value_or(""));
    }
    return result;
}

// The image read through `format` gives exactly what the Iso class gives.
void expectIsoFiles(Byte format, const Bytes& image) {
    Opened iso = openArchive(kIso, image);
    ASSERT_EQ(iso.status, S_OK);
    Opened disk = openArchive(format, image);
    ASSERT_EQ(disk.status, S_OK);
    EXPECT_EQ(paths(*disk.archive.get()), paths(*iso.archive.get()));
    const std::map<std::string, Bytes> files = engineFiles(*disk.archive.get());
    EXPECT_EQ(files, engineFiles(*iso.archive.get()));
    EXPECT_EQ(files.count("sub/big.bin"), 1u);
}

TEST(DiskImages, HybridIsosServeTheirFilesThroughEveryClassTheyReach) {
    const Bytes withMbr = isoWithMbr();
    expectIsoFiles(kFat, withMbr);
    const Bytes withGpt = xorrisoImage("-partition_offset 16 -append_partition 2 0xef EFI -appended_part_as_gpt");
    ASSERT_EQ(std::memcmp(withGpt.data() + 512, "EFI PART", 8), 0);
    expectIsoFiles(kGpt, withGpt);
    expectIsoFiles(kFat, withGpt);
    const Bytes withApm = xorrisoImage("-hfsplus -apm-block-size 2048");
    ASSERT_EQ(std::memcmp(withApm.data(), "ER", 2), 0);
    expectIsoFiles(kApm, withApm);
}

TEST(DiskImages, TheIsoVolumeGoneTheTablesAreListed) {
    Bytes withMbr = isoWithMbr();
    withMbr[0x8001] = 'X';
    Opened fat = openArchive(kFat, withMbr);
    ASSERT_EQ(fat.status, S_OK);
    EXPECT_EQ(paths(*fat.archive.get()), (std::vector<std::string>{"0.0x17"}));
}

// A FAT volume inside the first partition: the Fat class lists the
// partition, whose data is the volume the tools wrote (mtools reads the
// file back from the extracted partition); the volume alone is read for
// its files.
TEST(DiskImages, AFatVolumeInsideAnMbrPartition) {
    TempDir dir;
    const auto disk = dir.path() / "disk.img";
    run("truncate -s 4M " + quoted(disk));
    run("printf 'label: dos\\nstart=2048, size=4096, type=c\\n' | sfdisk --no-reread " + quoted(disk) +
        " >/dev/null 2>&1");
    run("mkfs.fat -F 12 --offset 2048 " + quoted(disk) + " 4096 >/dev/null 2>&1");
    writeFile(dir.path() / "note.txt", Bytes{'F', 'A', 'T', '\n'});
    run("mcopy -i " + quoted(disk) + "@@1048576 " + quoted(dir.path() / "note.txt") + " ::NOTE.TXT");
    const Bytes image = readFile(disk);

    Opened opened = openArchive(kFat, image);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(paths(*opened.archive.get()), (std::vector<std::string>{"0.fat"}));
    const std::map<std::string, Bytes> files = engineFiles(*opened.archive.get());
    ASSERT_EQ(files.count("0.fat"), 1u);
    const Bytes& volume = files.at("0.fat");
    EXPECT_TRUE(volume == Bytes(image.begin() + 1048576, image.begin() + 1048576 + 4096 * 512));
    writeFile(dir.path() / "volume.img", volume);
    run("mtype -i " + quoted(dir.path() / "volume.img") + " ::NOTE.TXT > " + quoted(dir.path() / "typed"));
    EXPECT_EQ(readFile(dir.path() / "typed"), (Bytes{'F', 'A', 'T', '\n'}));

    Opened bare = openArchive(kFat, volume);
    ASSERT_EQ(bare.status, S_OK);
    const std::map<std::string, Bytes> volumeFiles = engineFiles(*bare.archive.get());
    EXPECT_EQ(volumeFiles, (std::map<std::string, Bytes>{{"NOTE.TXT", Bytes{'F', 'A', 'T', '\n'}}}));
    EXPECT_EQ(openArchive(kMbr, image).status, S_OK);
}

// A fixed VHD ends in a footer; where its reader is not there or refuses
// the footer, the data's own MBR is read.
TEST(DiskImages, AnUnreadVhdFooterFallsThroughToTheMbr) {
    Bytes image(64 * 512);
    image[0x1BE + 4] = 0x83;
    put32le(image, 0x1BE + 8, 1);
    put32le(image, 0x1BE + 12, 62);
    image[510] = 0x55;
    image[511] = 0xAA;
    std::memcpy(image.data() + 63 * 512, "conectix", 8);
    Opened opened = openArchive(kFat, image);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(paths(*opened.archive.get()), (std::vector<std::string>{"0.linux"}));
}

TEST(DiskImages, GptAndApmClassesListTheirTables) {
    TempDir dir;
    const auto gpt = dir.path() / "gpt.img";
    run("truncate -s 4M " + quoted(gpt));
    run("sgdisk -n 1:2048:4095 -t 1:ef00 -n 2:4096:6143 -t 2:8200 -c 2:cache " + quoted(gpt) + " >/dev/null 2>&1");
    Opened opened = openArchive(kGpt, readFile(gpt));
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(paths(*opened.archive.get()), (std::vector<std::string>{"0.EFI System", "1.cache"}));

    const auto apm = dir.path() / "apm.img";
    run("truncate -s 4M " + quoted(apm));
    run("parted -s " + quoted(apm) + " mklabel mac mkpart alpha hfs+ 1MiB 2MiB >/dev/null 2>&1");
    Opened mac = openArchive(kApm, readFile(apm));
    ASSERT_EQ(mac.status, S_OK);
    EXPECT_EQ(paths(*mac.archive.get()).at(1), "1.alpha");
}

// Its primary header broken, a GPT disk is read by its backup header; both
// broken, by its protective MBR, which shows the whole disk.
TEST(DiskImages, AGptWithBrokenHeaders) {
    TempDir dir;
    const auto gpt = dir.path() / "gpt.img";
    run("truncate -s 4M " + quoted(gpt));
    run("sgdisk -n 1:2048:4095 -t 1:8300 " + quoted(gpt) + " >/dev/null 2>&1");
    Bytes image = readFile(gpt);
    image[512 + 16] ^= 1;
    Opened backup = openArchive(kGpt, image);
    ASSERT_EQ(backup.status, S_OK);
    EXPECT_EQ(paths(*backup.archive.get()), (std::vector<std::string>{"0.Linux filesystem"}));
    image[image.size() - 512 + 16] ^= 1;
    for (const Byte format : {kGpt, kFat}) {
        Opened opened = openArchive(format, image);
        ASSERT_EQ(opened.status, S_OK);
        EXPECT_EQ(paths(*opened.archive.get()), (std::vector<std::string>{"0.gpt"}));
    }
}

}  // namespace
}  // namespace enginetest
