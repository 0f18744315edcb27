// BitArchiveHandler and BitArchiveOpener: password and callback slots.
#include <gtest/gtest.h>

#include "scripted_fixture.h"

namespace {

using archive_tests::ScriptedEngineTest;
using archive_tests::TestHandler;

using HandlerTest = ScriptedEngineTest;

// Checks what a handler stores for later operations: a password, a format and four callback slots.
// Values go in through the constructor or setters and are read back through the getters, without
// opening an archive. An empty password stands for none, and an unset slot tests false, so a
// caller can check it before calling.
TEST_F(HandlerTest, EmptyPasswordMeansNoPassword) {
    const TestHandler handler(m_library);
    EXPECT_FALSE(handler.hasPassword());
    EXPECT_EQ(handler.currentPassword(), u"");
}

TEST_F(HandlerTest, AssignedPasswordReplacesTheOldOne) {
    TestHandler handler(m_library, arc::BitFormats::Automatic, u"first");
    EXPECT_TRUE(handler.hasPassword());
    handler.assignPassword(u"second");
    EXPECT_EQ(handler.currentPassword(), u"second");
    // Assigning the empty string is how a password is removed; hasPassword turns false again.
    handler.assignPassword(u"");
    EXPECT_FALSE(handler.hasPassword());
}

TEST_F(HandlerTest, OpenerAnswersTheVeryFormatConstant) {
    const TestHandler automatic(m_library);
    // Compares addresses, not values: the handler must refer to the shared constant, so code may
    // identify a format by its address.
    EXPECT_EQ(&automatic.archiveFormat(), &arc::BitFormats::Automatic);
    const TestHandler zip(m_library, arc::BitFormats::Zip);
    EXPECT_EQ(&zip.archiveFormat(), &arc::BitFormats::Zip);
    EXPECT_EQ(&zip.engineLibrary(), &m_library);
}

TEST_F(HandlerTest, SlotsStartEmpty) {
    const TestHandler handler(m_library);
    EXPECT_FALSE(handler.totalHandler());
    EXPECT_FALSE(handler.progressHandler());
    EXPECT_FALSE(handler.ratioHandler());
    EXPECT_FALSE(handler.passwordProvider());
}

TEST_F(HandlerTest, FilledSlotsAreHandedOutAsWorkingCopies) {
    TestHandler handler(m_library);
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    std::pair<std::uint64_t, std::uint64_t> ratio;
    // The lambdas capture locals by reference, so they may run only while this test body is
    // active.
    handler.setTotalHandler([&](std::uint64_t value) { total = value; });
    handler.setProgressHandler([&](std::uint64_t value) { completed = value; });
    handler.setRatioHandler([&](std::uint64_t in, std::uint64_t out) { ratio = {in, out}; });
    handler.setPasswordProvider([] { return std::u16string(u"secret"); });

    handler.totalHandler()(10);
    handler.progressHandler()(4);
    // Two different numbers, 2 in and 8 out, would expose swapped arguments.
    handler.ratioHandler()(2, 8);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(completed, 4u);
    EXPECT_EQ(ratio, std::make_pair(std::uint64_t{2}, std::uint64_t{8}));
    EXPECT_EQ(handler.passwordProvider()(), u"secret");

    // Setting nullptr empties a filled slot.
    handler.setPasswordProvider(nullptr);
    EXPECT_FALSE(handler.passwordProvider());
}

}  // namespace
