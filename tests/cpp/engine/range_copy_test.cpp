// Copying bytes stored as they are (tar and cpio members, partitions): a
// range outside the stream fails before anything is written, so an item
// never comes back short; failures of the stream or the output end the call.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "engine_test_support.h"
#include "enginelib/core/range_copy.h"

namespace enginetest {
namespace {

using enginelib::copyRange;
using enginelib::ItemOutcome;

constexpr UInt64 kStreamSize = 1000;

Bytes counting(std::size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), Byte{0});
    return bytes;
}

struct RangeCase {
    const char* name;
    UInt64 offset;
    UInt64 length;
    Int32 result;
};

class RangeCopy : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeCopy, CopiesTheRangeOrWritesNothing) {
    const RangeCase& c = GetParam();
    const Bytes data = counting(kStreamSize);
    ComPtr<MemoryInStream> input(new MemoryInStream(data));
    ComPtr<CollectingOutStream> out(new CollectingOutStream);
    const ItemOutcome outcome = copyRange(*input.get(), kStreamSize, c.offset, c.length, out.get());
    EXPECT_EQ(outcome.failure(), S_OK);
    ASSERT_EQ(outcome.result(), c.result);
    if (c.result == engine::kOK) {
        EXPECT_EQ(out->collected, Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                        data.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length)));
    } else {
        EXPECT_TRUE(out->collected.empty());
        EXPECT_EQ(out->writes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Core, RangeCopy,
    ::testing::Values(RangeCase{"Inside", 10, 100, engine::kOK}, RangeCase{"Whole", 0, kStreamSize, engine::kOK},
                      RangeCase{"EndsAtTheEnd", 900, 100, engine::kOK},
                      RangeCase{"EmptyAtTheEnd", kStreamSize, 0, engine::kOK},
                      RangeCase{"OneBytePastTheEnd", 900, 101, engine::kDataError},
                      RangeCase{"StartsPastTheEnd", kStreamSize + 1, 0, engine::kDataError},
                      RangeCase{"LengthWrapsAround", 10, ~UInt64{0} - 5, engine::kDataError}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that holds fewer bytes than it was said to: the copy stops at its
// end and the item fails, as the range did not come out whole.
TEST(RangeCopy, StreamShorterThanStatedFails) {
    ComPtr<MemoryInStream> input(new MemoryInStream(counting(kStreamSize)));
    ComPtr<CollectingOutStream> out(new CollectingOutStream);
    const ItemOutcome outcome = copyRange(*input.get(), 2 * kStreamSize, 900, 200, out.get());
    EXPECT_EQ(outcome.result(), engine::kDataError);
    EXPECT_EQ(outcome.failure(), S_OK);
}

// The output's failure ends the whole extraction, with its own status.
TEST(RangeCopy, FailingOutputEndsTheCall) {
    ComPtr<MemoryInStream> input(new MemoryInStream(counting(kStreamSize)));
    ComPtr<CollectingOutStream> out(new CollectingOutStream(WriteBehaviour{0xFFFFFFFFu, E_ABORT}));
    const ItemOutcome outcome = copyRange(*input.get(), kStreamSize, 0, 100, out.get());
    EXPECT_EQ(outcome.failure(), E_ABORT);
    EXPECT_NE(outcome.result(), engine::kOK);
}

// Test mode (no output) reads the range and checks it all the same.
TEST(RangeCopy, WithoutOutputReadsAndChecks) {
    ComPtr<MemoryInStream> input(new MemoryInStream(counting(kStreamSize)));
    EXPECT_TRUE(copyRange(*input.get(), kStreamSize, 0, kStreamSize, nullptr).isOk());
    EXPECT_EQ(copyRange(*input.get(), kStreamSize, 1, kStreamSize, nullptr).result(), engine::kDataError);
}

}  // namespace
}  // namespace enginetest
