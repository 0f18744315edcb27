#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "archive/formats/bit_formats.h"

namespace {

using namespace arc;
namespace F = arc::BitFormats;

const BitArchiveFormat* const kAllFormats[] = {
    &F::Automatic, &F::Zip,   &F::BZip2, &F::Rar,         &F::Arj,      &F::Z,           &F::Lzh,     &F::SevenZip,
    &F::Cab,       &F::Nsis,  &F::Lzma,  &F::Lzma86,      &F::Xz,       &F::Ppmd,        &F::Coff,    &F::Ext,
    &F::Vmdk,      &F::Vdi,   &F::QCow,  &F::Gpt,         &F::Rar5,     &F::IHex,        &F::Hxs,     &F::Te,
    &F::UefiCapsule, &F::UefiFile, &F::SquashFs, &F::CramFs, &F::Apm,   &F::Mslz,        &F::Flv,     &F::Swf,
    &F::SwfCompressed, &F::Ntfs, &F::Fat, &F::Mbr,        &F::Vhd,      &F::Pe,          &F::Elf,     &F::MachO,
    &F::Udf,       &F::Xar,   &F::Mub,   &F::Hfs,         &F::Dmg,      &F::Compound,    &F::Wim,     &F::Iso,
    &F::Chm,       &F::Split, &F::Rpm,   &F::Ar,          &F::Cpio,     &F::Tar,         &F::GZip,
    &F::Zstd,      &F::Lz4,   &F::Lzip,  &F::Vhdx,
};

TEST(Formats, IdsAreUniqueSoEqualityIsIdentity) {
    std::set<int> ids;
    for (const BitArchiveFormat* format : kAllFormats) {
        EXPECT_TRUE(ids.insert(format->id()).second) << int(format->id());
        for (const BitArchiveFormat* other : kAllFormats) {
            EXPECT_EQ(*format == *other, format == other);
        }
    }
    EXPECT_EQ(ids.count(0xE8), 0u);
}

TEST(Formats, WritableFormatEqualsItsBaseView) {
    const BitArchiveFormat& base = F::SevenZip;
    EXPECT_TRUE(base == F::SevenZip);
    EXPECT_EQ(F::SevenZip.extension(), u".7z");
}

TEST(Formats, WritableFormatsCarryTheirMethodsAndFeatures) {
    struct Row {
        const BitWritableFormat* format;
        std::u16string_view extension;
        BitMethod method;
        std::uint32_t features;
    };
    const Row rows[] = {
        {&F::Zip, u".zip", BitMethod::Deflate, 0x4D}, {&F::BZip2, u".bz2", BitMethod::BZip2, 0x24},
        {&F::SevenZip, u".7z", BitMethod::Lzma2, 0x5F}, {&F::Xz, u".xz", BitMethod::Lzma2, 0x3C},
        {&F::Wim, u".wim", BitMethod::Store, 0x01},   {&F::Tar, u".tar", BitMethod::Store, 0x21},
        {&F::GZip, u".gz", BitMethod::Deflate, 0x24},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.format->extension(), row.extension);
        EXPECT_EQ(row.format->defaultMethod(), row.method);
        EXPECT_EQ(row.format->features(), row.features);
    }
}

TEST(Formats, ClassIdCarriesTheFormatNumber) {
    const GUID zip = F::Zip.classId();
    EXPECT_EQ(zip.Data1, 0x23170F69u);
    EXPECT_EQ(zip.Data2, 0x40C1);
    EXPECT_EQ(zip.Data3, 0x278A);
    const std::uint8_t zipTail[8] = {0x10, 0x00, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(zip.Data4, zipTail, 8));
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&zip)[13], 0x01);
    const GUID tar = F::Tar.classId();
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&tar)[13], 0xEE);
}

TEST(ExtensionTable, HasEveryKeyOnce) {
    EXPECT_EQ(extensionTable.size(), 86u);
    for (const auto& [key, format] : extensionTable) {
        EXPECT_FALSE(key.empty());
        EXPECT_NE(key.front(), u'.');
        EXPECT_NE(&format.get(), &F::Automatic);
    }
}

TEST(ExtensionTable, SharedAndMissingKeys) {
    for (const char16_t* key : {u"doc", u"xls", u"ppt", u"msg", u"msi"}) {
        EXPECT_EQ(&extensionTable.at(key).get(), &F::Compound);
    }
    EXPECT_EQ(&extensionTable.at(u"dll").get(), &F::Pe);
    EXPECT_EQ(&extensionTable.at(u"exe").get(), &F::Pe);
    EXPECT_EQ(&extensionTable.at(u"deb").get(), &F::Ar);
    EXPECT_EQ(&extensionTable.at(u"7z").get(), &F::SevenZip);
    for (const char16_t* key : {u"rar", u"iso", u"ZIP", u".zip", u""}) {
        EXPECT_EQ(extensionTable.count(key), 0u);
    }
    for (const auto& [key, format] : extensionTable) {
        for (const BitArchiveFormat* none : {&F::Rar, &F::Rar5, &F::Swf, &F::SwfCompressed, &F::Elf, &F::Iso}) {
            EXPECT_NE(&format.get(), none) << "key for a format without extension";
        }
    }
}

}  // namespace
