// The zstd, lz4 and lzip single stream readers over streams their own tools
// write at test time: every frame or member read, checksums checked,
// damage and cut-short streams failing the item, and features the library
// is not asked to decode reported as such.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/streams/compressed_stream_reader.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::quoted;
using enginetest::readFile;
using enginetest::run;
using enginetest::TempDir;
using enginetest::writeFile;

using ReaderFactory = std::function<std::unique_ptr<FormatReader>()>;

// One compressor paired with the reader that must undo it, so that a test can run the same steps
// over zstd, lz4 and lzip: text() makes the input, compressed() runs the shell command on it, and
// readStream() opens the result and decodes its one item. makeReader is a factory because each
// stream is opened by a fresh reader.
struct StreamTool {
    const char* name;
    ReaderFactory makeReader;
    // The command that compresses IN into OUT.
    std::string compress;
};

// --check asks for the content checksum that ends the frame, whose last byte the damage test
// flips.
const StreamTool kZstd{"zstd", makeZstdReader, "zstd -q -c --check IN > OUT"};
const StreamTool kLz4{"lz4", makeLz4Reader, "lz4 -q -c -BX IN > OUT"};
const StreamTool kLzip{"lzip", makeLzipReader, "lzip -q -c IN > OUT"};

Bytes text(std::size_t size, unsigned seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 7 term shifts the pattern by one every seven bytes. With seed 3, i = 6 gives 18
        // % 10 = 8, a space, and i = 7 gives (21 + 1) % 10 = 2, 'c'. The same size and seed give
        // the same bytes on every run.
        data[i] = static_cast<Byte>("abcdefgh \n"[(i * seed + i / 7) % 10]);
    }
    return data;
}

Bytes compressed(const StreamTool& tool, const Bytes& data, const std::string& command = "") {
    const TempDir dir;
    writeFile(dir.path() / "in", data);
    std::string line = command.empty() ? tool.compress : command;
    // A command passed in must hold both IN and OUT: without one, find() gives npos and replace()
    // throws std::out_of_range.
    line.replace(line.find("IN"), 2, quoted(dir.path() / "in"));
    line.replace(line.find("OUT"), 3, quoted(dir.path() / "out"));
    run(line);
    return readFile(dir.path() / "out");
}

// result stays -1 and data stays empty when the stream does not open, so look at openStatus first.
struct Read {
    HRESULT openStatus = E_FAIL;
    Int32 result = -1;
    Bytes data;
};

Read readStream(const StreamTool& tool, const Bytes& stream) {
    const OpenedFormatReader opened(tool.makeReader(), stream);
    Read read;
    read.openStatus = opened.status;
    if (opened.status == S_OK) {
        EXPECT_EQ(opened.items().size(), 1u);
        EXPECT_FALSE(opened.items()[0].path.has_value());
        const enginetest::Decoded decoded = enginetest::decode(opened, 0);
        // Damaged streams come through here too, so damage has to show in result() while failure()
        // stays S_OK.
        EXPECT_EQ(decoded.outcome.failure(), S_OK);
        read.result = decoded.outcome.result();
        read.data = decoded.data;
    }
    return read;
}

Bytes skippableFrame(const Bytes& content) {
    Bytes frame(8);
    // zstd and lz4 share this frame layout: magic number, content size, then the content, both
    // numbers little-endian. 40 bytes of content make a 48-byte frame.
    testsupport::put32le(frame, 0, 0x184D2A53);
    testsupport::put32le(frame, 4, content.size());
    frame.insert(frame.end(), content.begin(), content.end());
    return frame;
}

TEST(CompressedStreams, EveryFrameOrMemberIsRead) {
    const Bytes first = text(300000, 3);
    const Bytes second = text(5000, 11);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (const StreamTool* tool : {&kZstd, &kLz4, &kLzip}) {
        SCOPED_TRACE(tool->name);
        const Read one = readStream(*tool, compressed(*tool, first));
        EXPECT_EQ(one.result, engine::kOK);
        EXPECT_TRUE(one.data == first);
        // Two streams back to back must decode as one item holding both inputs, so a reader may
        // not stop at the end of the first frame or member.
        const Read two = readStream(*tool, enginetest::join({compressed(*tool, first), compressed(*tool, second)}));
        EXPECT_EQ(two.result, engine::kOK);
        EXPECT_TRUE(two.data == both);
        // Compressing nothing still writes a valid stream, which opens and decodes to no data; a
        // stream of zero bytes is not opened at all.
        const Read empty = readStream(*tool, compressed(*tool, Bytes{}));
        EXPECT_EQ(empty.result, engine::kOK);
        EXPECT_TRUE(empty.data.empty());
    }
    // lzip is left out because its format has no skippable frames.
    for (const StreamTool* tool : {&kZstd, &kLz4}) {
        SCOPED_TRACE(std::string(tool->name) + ", after and between skippable frames");
        const Read read = readStream(*tool, enginetest::join({skippableFrame(Bytes(40, 7)), compressed(*tool, first),
                                                              skippableFrame(Bytes{}), compressed(*tool, second)}));
        EXPECT_EQ(read.result, engine::kOK);
        EXPECT_TRUE(read.data == both);
    }
}

TEST(CompressedStreams, DamageFailsTheItemAndAChecksumIsToldApart) {
    const Bytes data = text(200000, 5);
    struct Case {
        const StreamTool* tool;
        const char* what;
        std::function<Bytes(Bytes)> damage;
        Int32 expected;
    };
    // For zstd and lz4 the last byte belongs to the checksum, so the data still decodes and only
    // the comparison fails, hence kCRCError.
    const auto lastByteFlipped = [](Bytes stream) { return enginetest::flipped(stream, stream.size() - 1); };
    const auto cutShort = [](Bytes stream) { return Bytes(stream.begin(), stream.begin() + stream.size() / 2); };
    const auto trailingJunk = [](Bytes stream) { return enginetest::join({stream, Bytes{'j', 'u', 'n', 'k', 0, 1}}); };
    const std::vector<Case> cases{
        {&kZstd, "content checksum flipped", lastByteFlipped, engine::kCRCError},
        {&kLz4, "content checksum flipped", lastByteFlipped, engine::kCRCError},
        // lzip's trailer ends with the member size; its CRC is just after
        // the data.
        {&kLzip, "member size changed", lastByteFlipped, engine::kDataError},
        {&kZstd, "cut short", cutShort, engine::kDataError},
        {&kLz4, "cut short", cutShort, engine::kDataError},
        {&kLzip, "cut short", cutShort, engine::kDataError},
        {&kZstd, "bytes after the last frame", trailingJunk, engine::kDataError},
        {&kLz4, "bytes after the last frame", trailingJunk, engine::kDataError},
        // lzip(1) ignores what follows the last member when it cannot start one.
        {&kLzip, "bytes after the last member", trailingJunk, engine::kOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool->name) + ": " + c.what);
        const Read read = readStream(*c.tool, c.damage(compressed(*c.tool, data)));
        // The start of each stream is intact, so opening must succeed and the damage may only show
        // while decoding.
        ASSERT_EQ(read.openStatus, S_OK);
        EXPECT_EQ(read.result, c.expected);
        if (c.expected == engine::kOK) {
            EXPECT_TRUE(read.data == data);
        }
    }
}

TEST(CompressedStreams, AWindowBeyondTheDecodersLimitIsUnsupportedNotDamage) {
    // Written from a pipe, the frame cannot shrink its window to the data.
    const Bytes stream = compressed(kZstd, text(1000, 3), "cat IN | zstd -q -c --long=31 > OUT");
    // --long=31 declares a window of 2^31 bytes, 2 GiB, for 1000 bytes of input. The stream is
    // intact, so the answer must not be kDataError.
    EXPECT_EQ(readStream(kZstd, stream).result, engine::kUnsupportedMethod);
}

TEST(CompressedStreams, EachReaderOpensOnlyItsOwnFormat) {
    const Bytes data = text(1000, 3);
    for (const StreamTool* tool : {&kZstd, &kLz4, &kLzip}) {
        for (const StreamTool* other : {&kZstd, &kLz4, &kLzip}) {
            const Read read = readStream(*tool, compressed(*other, data));
            // Both loops walk the addresses of the same three constants, so comparing pointers
            // tells whether the formats match: three of the nine pairs open.
            EXPECT_EQ(read.openStatus, tool == other ? S_OK : S_FALSE) << tool->name << " over " << other->name;
        }
        EXPECT_EQ(readStream(*tool, Bytes{}).openStatus, S_FALSE);
        // A skippable frame with no data frame after it is claimed by none of the readers, though
        // zstd and lz4 accept one ahead of data.
        EXPECT_EQ(readStream(*tool, skippableFrame(Bytes(10))).openStatus, S_FALSE);
    }
}

}  // namespace
}  // namespace enginelib
