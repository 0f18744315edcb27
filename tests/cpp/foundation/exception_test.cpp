#include <gtest/gtest.h>

#include "archive/bit_exception.h"

namespace {

using arc::BitException;

TEST(BitException, NarrowMessageIsCopiedAndCodeKept) {
    const BitException error("Data Error", E_FAIL);
    EXPECT_STREQ(error.what(), "Data Error");
    EXPECT_EQ(error.code(), E_FAIL);
}

TEST(BitException, WideMessageArrivesAsUtf8) {
    const BitException error(u"Invalid path 'caf\u00E9 \U0001F600'!", static_cast<HRESULT>(110));
    EXPECT_STREQ(error.what(), "Invalid path 'caf\xC3\xA9 \xF0\x9F\x98\x80'!");
    EXPECT_EQ(error.code(), 110);
}

TEST(BitException, EmptyWideMessageIsEmptyNotNull) {
    const BitException error(std::u16string(), E_FAIL);
    ASSERT_NE(error.what(), nullptr);
    EXPECT_STREQ(error.what(), "");
}

TEST(BitException, CopiesKeepMessageAndCode) {
    const BitException original(u"Cannot open archive '.'", static_cast<HRESULT>(110));
    const BitException copy = original;
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_NE(copy.what(), nullptr);
    EXPECT_EQ(copy.code(), 110);
}

TEST(BitOpenException, IsCaughtAsBitExceptionWithTheEnginesAnswerBeside) {
    try {
        throw arc::BitOpenException(u"Cannot open archive '.'", static_cast<HRESULT>(110), S_FALSE);
    } catch (const BitException& error) {
        EXPECT_STREQ(error.what(), "Cannot open archive '.'");
        EXPECT_EQ(error.code(), 110);
        const auto* open = dynamic_cast<const arc::BitOpenException*>(&error);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->engineResult(), S_FALSE);
    }
}

struct WindowsErrorCase {
    DWORD error;
    std::uint32_t code;
};

class WindowsErrorRule : public ::testing::TestWithParam<WindowsErrorCase> {};

TEST_P(WindowsErrorRule, MapsToStatus) {
    const BitException error(u"x", GetParam().error);
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Numbers, WindowsErrorRule,
                         ::testing::Values(WindowsErrorCase{0, 0}, WindowsErrorCase{2, 0x80070002u},
                                           WindowsErrorCase{126, 0x8007007Eu},
                                           WindowsErrorCase{0x12345678u, 0x80075678u},
                                           WindowsErrorCase{0x80004005u, 0x80004005u},
                                           WindowsErrorCase{0xFFFFFFFFu, 0xFFFFFFFFu}));

TEST(WideDecimal, WritesUnsignedDigits) {
    EXPECT_EQ(arc::toWideDecimal(0), u"0");
    EXPECT_EQ(arc::toWideDecimal(4294967295u), u"4294967295");
    EXPECT_EQ(arc::toWideDecimal(18446744073709551615u), u"18446744073709551615");
}

}  // namespace
