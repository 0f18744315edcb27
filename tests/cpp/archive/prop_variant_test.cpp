// BitPropVariant: constructors, copy and move rules, checked getters.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "archive/bit_prop_variant.h"
#include "platform/bstr.h"
#include "test_support.h"

namespace {

using arc::BitPropVariant;
using archive_tests::throwsBitException;

// These texts are compared whole by throwsBitException, so rewording an exception message fails
// the refusal cases at the end.
constexpr const char* kNotBool = "BitPropVariant is not a bool";
constexpr const char* kNotString = "BitPropVariant is not a string";
constexpr const char* kNotUInt64 = "BitPropVariant is not a 64-bits unsigned integer";

// A value with a raw tag and 64-bit pattern, as the engine could report it.
BitPropVariant raw(VARTYPE vt, std::uint64_t pattern) {
    // Tag and union are written directly, past the constructors, so that a test can build pairs no
    // constructor gives, such as VT_BSTR with a null pointer or VT_I2 with junk in the upper
    // bytes.
    BitPropVariant value;
    value.vt = vt;
    // The 64-bit member covers the whole value part. On a little-endian machine a narrower member
    // then reads the low bytes, so pattern 1 with VT_BOOL gives a boolVal of 1.
    value.uhVal = pattern;
    return value;
}

// A string value whose BSTR holds exactly `byteLength` bytes.
BitPropVariant byteString(const char* bytes, UINT byteLength) {
    BitPropVariant value;
    value.vt = VT_BSTR;
    // This call counts bytes, not UTF-16 units, which is what makes an odd length possible.
    value.bstrVal = SysAllocStringByteLen(bytes, byteLength);
    return value;
}

TEST(PropVariantConstruction, DefaultIsEmptyAndZeroed) {
    const BitPropVariant value;
    EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(value.isString());
    // The reserved words and the union are checked as well, since VT_EMPTY alone would not reveal
    // leftover memory in them.
    EXPECT_EQ(value.wReserved1, 0);
    EXPECT_EQ(value.wReserved2, 0);
    EXPECT_EQ(value.wReserved3, 0);
    EXPECT_EQ(value.uhVal, 0u);
}

TEST(PropVariantConstruction, TrueHoldsAllBitsSet) {
    const BitPropVariant yes(true);
    EXPECT_EQ(yes.vt, VT_BOOL);
    EXPECT_EQ(yes.boolVal, VARIANT_TRUE);
    // The cast is needed because boolVal is signed: it would otherwise be promoted to -1 and not
    // equal 0xFFFF. A plain conversion of true would have stored 1.
    EXPECT_EQ(static_cast<std::uint16_t>(yes.boolVal), 0xFFFF);
    EXPECT_TRUE(yes.getBool());

    const BitPropVariant no(false);
    EXPECT_EQ(no.boolVal, VARIANT_FALSE);
    EXPECT_FALSE(no.getBool());
}

TEST(PropVariantConstruction, StringKeepsEmbeddedZeros) {
    // The explicit length 3 is needed, as building the text from the pointer alone would stop at
    // the zero and give just "a".
    const std::u16string text(u"a\0b", 3);
    const BitPropVariant value(text);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(value.bstrVal), 3u);
    EXPECT_EQ(value.getString(), text);
}

TEST(PropVariantConstruction, StringLiteralIsAStringNotABool) {
    // A pointer converts to bool by a standard conversion, which overload resolution prefers to
    // building a std::u16string. Without a constructor that takes the pointer itself, this literal
    // would arrive as VT_BOOL.
    const BitPropVariant value(u"name");
    EXPECT_TRUE(value.isString());
    EXPECT_EQ(value.getString(), u"name");
}

TEST(PropVariantConstruction, NumbersAndTimesTakeTheirTags) {
    // The braced type picks the constructor and thereby the tag. With the top bit set, a
    // sign-extending getter would return 0xFFFFFFFFFFFFFFFF instead of 0xFFFFFFFF.
    const BitPropVariant small(std::uint32_t{0xFFFFFFFFu});
    EXPECT_EQ(small.vt, VT_UI4);
    EXPECT_EQ(small.getUInt64(), 0xFFFFFFFFu);

    const BitPropVariant large(std::uint64_t{0x123456789ABCDEF0u});
    EXPECT_EQ(large.vt, VT_UI8);
    EXPECT_EQ(large.getUInt64(), 0x123456789ABCDEF0u);

    const BitPropVariant time(FILETIME{0x11223344u, 0x55667788u});
    EXPECT_EQ(time.vt, VT_FILETIME);
    EXPECT_EQ(time.filetime.dwLowDateTime, 0x11223344u);
    EXPECT_EQ(time.filetime.dwHighDateTime, 0x55667788u);
}

TEST(PropVariantCopy, CopiesTagReservedWordsAndWholeUnion) {
    // VT_R8 is chosen because assignment zeroes its value, as UnsupportedTagArrivesWithZeroValue
    // shows. Copy construction has to keep the pattern whatever the tag is.
    BitPropVariant source = raw(VT_R8, 0x400921FB54442D18ull);
    // Three different non-zero words, so that a swapped or dropped one is noticed.
    source.wReserved1 = 1;
    source.wReserved2 = 2;
    source.wReserved3 = 3;
    const BitPropVariant copy(source);
    EXPECT_EQ(copy.vt, VT_R8);
    EXPECT_EQ(copy.uhVal, 0x400921FB54442D18ull);
    EXPECT_EQ(copy.wReserved1, 1);
    EXPECT_EQ(copy.wReserved2, 2);
    EXPECT_EQ(copy.wReserved3, 3);
}

TEST(PropVariantCopy, DuplicatesTheString) {
    const BitPropVariant source(std::u16string(u"path/file"));
    const BitPropVariant copy(source);
    // This compares addresses, not text: each value must have its own BSTR, or releasing one would
    // leave the other dangling.
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(copy.getString(), u"path/file");
    EXPECT_EQ(source.getString(), u"path/file");
}

TEST(PropVariantCopy, KeepsAnOddByteLength) {
    // Three bytes are one and a half UTF-16 units. SysStringLen would report 1, so a copy made by
    // character count would keep two bytes and lose the "c".
    const BitPropVariant source = byteString("abc", 3);
    const BitPropVariant copy(source);
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(copy.bstrVal, "abc", 3), 0);

    BitPropVariant assigned;
    // Declaration and assignment stay apart on purpose; joined in one statement they would run the
    // copy constructor again.
    assigned = source;
    EXPECT_EQ(SysStringByteLen(assigned.bstrVal), 3u);
}

TEST(PropVariantCopy, NullStringBecomesAFreshEmptyString) {
    BitPropVariant source;
    source.vt = VT_BSTR;  // null pointer, as after a move
    // A null pointer is not carried over: the copy gets an allocated BSTR of length zero, although
    // both forms read as an empty string.
    const BitPropVariant copy(source);
    ASSERT_NE(copy.bstrVal, nullptr);
    EXPECT_EQ(copy.getString(), u"");
}

TEST(PropVariantMove, ConstructionTakesTheStringAndLeavesTheTag) {
    BitPropVariant source(std::u16string(u"moved"));
    // Saved before the move, because the source pointer is null afterwards. Equal addresses then
    // prove that the string was handed over and not duplicated.
    const BSTR original = source.bstrVal;
    const BitPropVariant target(std::move(source));
    EXPECT_EQ(target.bstrVal, original);
    EXPECT_EQ(target.getString(), u"moved");
    // Reading the moved-from value is intended. It keeps VT_BSTR with a null pointer, so it still
    // counts as a string and reads as empty.
    EXPECT_TRUE(source.isString());
    EXPECT_EQ(source.bstrVal, nullptr);
    EXPECT_EQ(source.getString(), u"");
}

TEST(PropVariantMove, AssignmentTakesTheStringAndFreesTheOldOne) {
    BitPropVariant target(std::u16string(u"old"));
    BitPropVariant source(std::u16string(u"new"));
    target = std::move(source);
    EXPECT_EQ(target.getString(), u"new");
    EXPECT_TRUE(source.isString());
    EXPECT_EQ(source.getString(), u"");
}

TEST(PropVariantMove, SelfAssignmentKeepsTheValue) {
    BitPropVariant value(std::u16string(u"self"));
    // The alias keeps compilers from warning about an obvious self-move. An assignment that
    // released the old string before looking at its source would destroy the very text it is about
    // to take.
    BitPropVariant& alias = value;
    value = std::move(alias);
    EXPECT_EQ(value.getString(), u"self");
    value = alias;
    EXPECT_EQ(value.getString(), u"self");
}

TEST(PropVariantMove, AssignmentClearsReservedWords) {
    BitPropVariant target;
    target.wReserved1 = 7;
    target.wReserved3 = 9;
    // Assignment carries reserved words from neither side: the target's 7 and 9 and the source's 4
    // must all end as 0, unlike in copy construction.
    BitPropVariant source = raw(VT_UI4, 5);
    source.wReserved2 = 4;
    target = std::move(source);
    EXPECT_EQ(target.wReserved1, 0);
    EXPECT_EQ(target.wReserved2, 0);
    EXPECT_EQ(target.wReserved3, 0);
}

// One tag and the full 64-bit value expected in the target after the assignment.
struct WidthCase {
    VARTYPE vt;
    std::uint64_t expected;  // what survives of the pattern 0x8877665544332211
};

class PropVariantMoveWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PropVariantMoveWidth, TakesOnlyTheWidthTheTagImplies) {
    const WidthCase& c = GetParam();
    // The target starts with all bits set to expose bytes left uncleared. For VT_UI1, storing one
    // byte alone would leave 0xFFFFFFFFFFFFFF11 instead of 0x11.
    BitPropVariant target = raw(VT_UI8, ~0ull);
    // The right side is a temporary, so this is move assignment.
    target = raw(c.vt, 0x8877665544332211ull);
    EXPECT_EQ(target.vt, c.vt);
    EXPECT_EQ(target.uhVal, c.expected);
}

// The low bytes survive: 0x11 for one byte, 0x2211 for two, 0x44332211 for four. VT_BOOL keeps
// 0x2211 unnormalised, while VT_R8, VT_R4 and VT_EMPTY give zero. The tag number forms the test
// name, so a tag may be listed once only.
INSTANTIATE_TEST_SUITE_P(
    Tags, PropVariantMoveWidth,
    ::testing::Values(WidthCase{VT_I1, 0x11}, WidthCase{VT_UI1, 0x11}, WidthCase{VT_I2, 0x2211},
                      WidthCase{VT_UI2, 0x2211}, WidthCase{VT_BOOL, 0x2211}, WidthCase{VT_I4, 0x44332211},
                      WidthCase{VT_UI4, 0x44332211}, WidthCase{VT_INT, 0x44332211},
                      WidthCase{VT_UINT, 0x44332211}, WidthCase{VT_I8, 0x8877665544332211ull},
                      WidthCase{VT_UI8, 0x8877665544332211ull}, WidthCase{VT_FILETIME, 0x8877665544332211ull},
                      WidthCase{VT_R8, 0}, WidthCase{VT_R4, 0}, WidthCase{VT_EMPTY, 0}),
                         [](const auto& info) { return "vt" + std::to_string(info.param.vt); });

TEST(PropVariantCopyAssignment, UnsupportedTagArrivesWithZeroValue) {
    const BitPropVariant source = raw(VT_R8, 0x400921FB54442D18ull);
    // The target starts with a string, so a pointer left behind in the union would show up as a
    // non-zero uhVal.
    BitPropVariant target(std::u16string(u"replaced"));
    target = source;
    EXPECT_EQ(target.vt, VT_R8);
    EXPECT_EQ(target.uhVal, 0u);
}

TEST(PropVariantCopyAssignment, LeavesTheSourceIntact) {
    const BitPropVariant source(std::u16string(u"kept"));
    BitPropVariant target(std::uint32_t{3});
    target = source;
    EXPECT_EQ(target.getString(), u"kept");
    EXPECT_EQ(source.getString(), u"kept");
    EXPECT_NE(target.bstrVal, source.bstrVal);
}

TEST(PropVariantGetters, BoolIsAnyNonZeroValue) {
    // The value 1 differs from VARIANT_TRUE, which is -1, so a getter that compared with
    // VARIANT_TRUE would answer false here.
    EXPECT_TRUE(raw(VT_BOOL, 1).getBool());
    EXPECT_FALSE(raw(VT_BOOL, 0).getBool());
}

TEST(PropVariantGetters, StringOfNullPointerIsEmpty) {
    EXPECT_EQ(raw(VT_BSTR, 0).getString(), u"");
}

struct UIntCase {
    VARTYPE vt;
    std::uint64_t pattern;
    std::uint64_t expected;
};

class PropVariantUInt64 : public ::testing::TestWithParam<UIntCase> {};

TEST_P(PropVariantUInt64, ZeroExtendsUnsignedKinds) {
    const UIntCase& c = GetParam();
    // The bits above the tag's width are set as junk. For VT_UI1 the pattern 0xFFFFFFFFFFFFFF80
    // must read as 0x80: reading the whole union or extending the sign would both return the junk.
    EXPECT_EQ(raw(c.vt, c.pattern).getUInt64(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PropVariantUInt64,
                         ::testing::Values(UIntCase{VT_UI1, 0xFFFFFFFFFFFFFF80ull, 0x80},
                                           UIntCase{VT_UI2, 0xFFFFFFFFFFFF8000ull, 0x8000},
                                           UIntCase{VT_UI4, 0xFFFFFFFF80000000ull, 0x80000000ull},
                                           UIntCase{VT_UINT, 0xFFFFFFFF80000000ull, 0x80000000ull},
                                           UIntCase{VT_UI8, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}),
                         [](const auto& info) { return "vt" + std::to_string(info.param.vt); });

// The flags name the getters that accept the tag. A true flag merely skips the refusal check; the
// accepted results are tested in the cases above.
struct RefusalCase {
    VARTYPE vt;
    bool asBool;
    bool asString;
    bool asUInt64;
};

class PropVariantRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PropVariantRefusal, OtherKindsThrowWithoutChangingTheValue) {
    const RefusalCase& c = GetParam();
    // Pattern 1 rules out VT_BSTR in the list below, as it would be taken for a string pointer.
    const BitPropVariant value = raw(c.vt, 1);
    if (!c.asBool) {
        EXPECT_TRUE(throwsBitException([&] { value.getBool(); }, kNotBool, E_FAIL));
    }
    if (!c.asString) {
        EXPECT_TRUE(throwsBitException([&] { value.getString(); }, kNotString, E_FAIL));
    }
    if (!c.asUInt64) {
        EXPECT_TRUE(throwsBitException([&] { value.getUInt64(); }, kNotUInt64, E_FAIL));
    }
    EXPECT_EQ(value.vt, c.vt);
    EXPECT_EQ(value.uhVal, 1u);
}

// Signed kinds are refused by getUInt64 even though the stored 1 would fit: the tag decides, not
// the value.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PropVariantRefusal,
    ::testing::Values(RefusalCase{VT_EMPTY, false, false, false}, RefusalCase{VT_I1, false, false, false},
                      RefusalCase{VT_I2, false, false, false}, RefusalCase{VT_I4, false, false, false},
                      RefusalCase{VT_I8, false, false, false}, RefusalCase{VT_INT, false, false, false},
                      RefusalCase{VT_BOOL, true, false, false}, RefusalCase{VT_FILETIME, false, false, false},
                      RefusalCase{VT_R8, false, false, false}, RefusalCase{VT_UI4, false, false, true}),
                         [](const auto& info) { return "vt" + std::to_string(info.param.vt); });

}  // namespace
