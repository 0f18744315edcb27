// BitArchiveItem: path fallback, size and folder kinds, property storage.
#include <gtest/gtest.h>

#include "archive/bit_archive_item.h"
#include "engine/properties.h"
#include "test_support.h"

namespace {

using arc::BitArchiveItem;
using arc::BitPropVariant;
using archive_tests::throwsBitException;

// Sets the tag and the bits directly, so a test can pair a kind with a bit pattern of its choice,
// whatever the constructors would store.
BitPropVariant raw(VARTYPE vt, std::uint64_t pattern) {
    BitPropVariant value;
    value.vt = vt;
    value.uhVal = pattern;
    return value;
}

TEST(ArchiveItemPath, EmptyWithoutPathOrName) {
    EXPECT_EQ(BitArchiveItem(0).path(), u"");
}

TEST(ArchiveItemPath, FallsBackToTheName) {
    BitArchiveItem item(0);
    item.setProperty(kpidName, BitPropVariant(u"name.txt"));
    EXPECT_EQ(item.path(), u"name.txt");
}

TEST(ArchiveItemPath, PrefersThePath) {
    BitArchiveItem item(0);
    item.setProperty(kpidName, BitPropVariant(u"name.txt"));
    item.setProperty(kpidPath, BitPropVariant(u"dir/path.txt"));
    EXPECT_EQ(item.path(), u"dir/path.txt");
}

// The name is set as well, so a fallback to it would return text instead of throwing and the test
// would notice.
TEST(ArchiveItemPath, PathOfAnotherKindThrowsWithoutConsultingTheName) {
    BitArchiveItem item(0);
    item.setProperty(kpidPath, BitPropVariant(std::uint32_t{5}));
    item.setProperty(kpidName, BitPropVariant(u"name.txt"));
    EXPECT_TRUE(throwsBitException([&] { item.path(); }, "BitPropVariant is not a string", E_FAIL));
}

TEST(ArchiveItemSize, ZeroWhenAbsent) { EXPECT_EQ(BitArchiveItem(0).size(), 0u); }

// With the top bit set, widening by sign would give 0xFFFFFFFFFFFFFFFF instead.
TEST(ArchiveItemSize, ThirtyTwoBitSizeIsZeroExtended) {
    BitArchiveItem item(0);
    item.setProperty(kpidSize, BitPropVariant(std::uint32_t{0xFFFFFFFFu}));
    EXPECT_EQ(item.size(), 0xFFFFFFFFull);
}

// The value 12 would fit an unsigned size; the kind alone causes the refusal.
TEST(ArchiveItemSize, SignedSizeThrows) {
    BitArchiveItem item(0);
    item.setProperty(kpidSize, raw(VT_I8, 12));
    EXPECT_TRUE(throwsBitException([&] { item.size(); }, "BitPropVariant is not a 64-bits unsigned integer", E_FAIL));
}

TEST(ArchiveItemIsDir, FalseWhenAbsent) { EXPECT_FALSE(BitArchiveItem(0).isDir()); }

// VARIANT_TRUE is -1, so a comparison with that constant would miss the value 1. The second half
// also shows that setting a property again replaces the earlier value.
TEST(ArchiveItemIsDir, BoolValueOneCountsAsTrue) {
    BitArchiveItem item(0);
    item.setProperty(kpidIsDir, raw(VT_BOOL, 1));
    EXPECT_TRUE(item.isDir());
    item.setProperty(kpidIsDir, BitPropVariant(false));
    EXPECT_FALSE(item.isDir());
}

TEST(ArchiveItemIsDir, OtherKindThrows) {
    BitArchiveItem item(0);
    item.setProperty(kpidIsDir, BitPropVariant(std::uint32_t{1}));
    EXPECT_TRUE(throwsBitException([&] { item.isDir(); }, "BitPropVariant is not a bool", E_FAIL));
}

// Reads the missing property before copying the item, then sets it, to show that the earlier reads
// leave nothing behind that hides the later value.
TEST(ArchiveItemProperties, UnsetIdIsEmptyAndNotInserted) {
    BitArchiveItem item(3);
    EXPECT_TRUE(item.getProperty(kpidPath).isEmpty());
    const BitArchiveItem copy(item);
    EXPECT_TRUE(copy.getProperty(kpidPath).isEmpty());
    item.setProperty(kpidPath, BitPropVariant(u"later"));
    EXPECT_EQ(item.getProperty(kpidPath).getString(), u"later");
    EXPECT_EQ(item.index(), 3u);
}

// The pattern is nonzero so that a zero in the copy proves the value was dropped while the tag was
// kept.
TEST(ArchiveItemProperties, UnsupportedKindIsStoredWithZeroValueAndCopiedSo) {
    BitArchiveItem item(0);
    item.setProperty(40, raw(VT_R8, 0x400921FB54442D18ull));
    const BitArchiveItem copy(item);
    EXPECT_EQ(copy.getProperty(40).vt, VT_R8);
    EXPECT_EQ(copy.getProperty(40).uhVal, 0u);
}

// The original changes after the copy is made, so shared storage would show up in the copy's path.
// The last check compares the string pointers themselves, not the text.
TEST(ArchiveItemProperties, CopyIsDeepAndIndependent) {
    BitArchiveItem item(7);
    item.setProperty(kpidPath, BitPropVariant(u"a.txt"));
    BitArchiveItem copy(item);
    item.setProperty(kpidPath, BitPropVariant(u"b.txt"));
    EXPECT_EQ(copy.index(), 7u);
    EXPECT_EQ(copy.path(), u"a.txt");
    EXPECT_EQ(item.path(), u"b.txt");
    EXPECT_NE(copy.getProperty(kpidPath).bstrVal, item.getProperty(kpidPath).bstrVal);
}

TEST(ArchiveItemProperties, SetPropertyStoresACopy) {
    BitArchiveItem item(0);
    {
        const BitPropVariant value(u"temporary");
        item.setProperty(kpidName, value);
    }
    EXPECT_EQ(item.path(), u"temporary");
}

}  // namespace
