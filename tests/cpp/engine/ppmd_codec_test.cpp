// The PPMd variant H codec: round trips through the tests' encoder over
// varied data, orders and memory sizes (small memories make the model run
// full and start over), and a stream 7z wrote, from libarchive's tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "enginelib/codecs/ppmd/carryless_range_decoder.h"
#include "enginelib/codecs/ppmd/ppmd_h_model.h"
#include "enginelib/codecs/ppmd/range_decoder_7z.h"
#include "ppmd_encoder.h"

namespace enginelib::ppmd {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BytesSource final : public ByteSource {
public:
    explicit BytesSource(const Bytes& data, std::size_t from = 0, std::size_t size = SIZE_MAX)
        : m_data(data), m_next(from), m_end(std::min(data.size(), from + std::min(size, data.size()))) {}
    std::uint8_t next() override {
        if (m_next == m_end) {
            ++m_pastEnd;
            return 0;
        }
        return m_data[m_next++];
    }
    std::size_t pastEnd() const { return m_pastEnd; }
    std::size_t left() const { return m_end - m_next; }

private:
    const Bytes& m_data;
    std::size_t m_next;
    std::size_t m_end;
    std::size_t m_pastEnd = 0;
};

// Decodes up to the end marker, or `limit` bytes.
template <class Decoder>
Bytes decodeStream(Decoder& decoder, int order, std::uint32_t memoryMiB, std::size_t limit, bool& ended) {
    auto model = std::make_unique<ModelH>();
    EXPECT_TRUE(model->start(order, memoryMiB << 20));
    Bytes out;
    ended = false;
    while (out.size() < limit) {
        const int symbol = model->step(decoder);
        if (symbol == kEndOfStream) {
            ended = true;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(symbol));
    }
    return out;
}

Bytes text(std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        out += "line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox jumps over the lazy dog\n";
    }
    return Bytes(out.begin(), out.end());
}

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

// Stretches of few symbols between random ones, and every byte value:
// many contexts with many symbols, so the memory fills.
Bytes mixed(std::size_t size) {
    std::mt19937 random(7);
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i % 1000 < 600 ? 'a' + random() % 5 : random());
    }
    return out;
}

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> samples() {
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one high byte", {0xFF}},
        {"text", text(3000)},
        {"random", randomBytes(200000, 1)},
        {"long run", Bytes(600000, 'x')},
        {"zeros then text", [] {
             Bytes data(70000, 0);
             const Bytes tail = text(500);
             data.insert(data.end(), tail.begin(), tail.end());
             return data;
         }()},
        {"mixed", mixed(300000)},
    };
}

struct ModelSize {
    int order;
    std::uint32_t memoryMiB;
};

TEST(PpmdCodec, RoundTripsOverOrdersAndMemories) {
    const std::vector<Sample> inputs = samples();
    for (const ModelSize size : {ModelSize{2, 1}, ModelSize{3, 4}, ModelSize{4, 16}, ModelSize{6, 1},
                                 ModelSize{8, 2}, ModelSize{12, 1}, ModelSize{16, 1}, ModelSize{16, 64},
                                 ModelSize{16, 256}}) {
        for (const Sample& input : inputs) {
            SCOPED_TRACE(std::string(input.name) + ", order " + std::to_string(size.order) + ", " +
                         std::to_string(size.memoryMiB) + " MiB");
            const Bytes coded = test_support::ppmdEncode(input.data, size.order, static_cast<int>(size.memoryMiB));
            BytesSource source(coded);
            CarrylessRangeDecoder decoder(source);
            bool ended = false;
            const Bytes decoded = decodeStream(decoder, size.order, size.memoryMiB, input.data.size() + 1, ended);
            EXPECT_TRUE(ended);
            EXPECT_TRUE(decoded == input.data);
            // The decoder reads the coded data exactly, no byte more or less.
            EXPECT_EQ(source.pastEnd(), 0u);
            EXPECT_EQ(source.left(), 0u);
            EXPECT_FALSE(decoder.broken());
        }
    }
}

TEST(PpmdCodec, ModelsUpToOrder64RoundTrip) {
    const Bytes input = text(2000);
    for (const int order : {24, 32, 64}) {
        const Bytes coded = test_support::ppmdEncode(input, order, 8);
        BytesSource source(coded);
        CarrylessRangeDecoder decoder(source);
        bool ended = false;
        EXPECT_TRUE(decodeStream(decoder, order, 8, input.size() + 1, ended) == input) << order;
        EXPECT_TRUE(ended);
    }
}

TEST(PpmdCodec, CompressesAsAContextModelShould) {
    // Text costs a small fraction, a run next to nothing, random data at
    // most a few percent more than itself.
    EXPECT_LT(test_support::ppmdEncode(text(3000), 6, 16).size(), text(3000).size() / 20);
    EXPECT_LT(test_support::ppmdEncode(Bytes(600000, 'x'), 6, 16).size(), 500u);
    EXPECT_LT(test_support::ppmdEncode(randomBytes(200000, 2), 6, 16).size(), 200000u * 104 / 100);
}

// A different memory or order is a different model: the data does not
// come back.
TEST(PpmdCodec, DecodingWithOtherParametersDoesNotGiveTheData) {
    const Bytes input = text(3000);
    const Bytes coded = test_support::ppmdEncode(input, 6, 16);
    BytesSource source(coded);
    CarrylessRangeDecoder decoder(source);
    bool ended = false;
    EXPECT_FALSE(decodeStream(decoder, 5, 16, input.size() + 1, ended) == input);
}

// Garbage of every kind never makes the decoder fail otherwise than by
// running out of input or missing its end marker.
TEST(PpmdCodec, GarbageEndsWithinTheInput) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        const Bytes garbage = randomBytes(2000, seed);
        BytesSource source(garbage);
        CarrylessRangeDecoder decoder(source);
        auto model = std::make_unique<ModelH>();
        ASSERT_TRUE(model->start(2 + static_cast<int>(seed % 15), 1u << 20));
        std::size_t steps = 0;
        while (source.pastEnd() == 0 && model->step(decoder) != kEndOfStream) {
            ++steps;
        }
        // Each coded byte holds at most a few thousand symbols.
        EXPECT_LT(steps, garbage.size() * 4096) << seed;
    }
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// libarchive's test archive of 7z's PPMd method: the folder's one packed
// stream starts after the 32-byte signature header; its coder properties
// are order 6 and 16 MiB, its unpacked size 102400 and CRC 0x0F4923F7.
TEST(PpmdCodec, DecodesAStreamThat7zWrote) {
    const Bytes archive = readFile(std::filesystem::path(TOBRIN_CORPUS_DIR) / "libarchive/test_read_format_7zip_ppmd.7z");
    ASSERT_EQ(archive.size(), 10405u);
    constexpr std::size_t kPackedOffset = 32, kPackedSize = 0x2828, kUnpackedSize = 102400;
    BytesSource source(archive, kPackedOffset, kPackedSize);
    RangeDecoder7z decoder(source);
    bool ended = false;
    const Bytes decoded = decodeStream(decoder, 6, 16, kUnpackedSize, ended);
    ASSERT_EQ(decoded.size(), kUnpackedSize);
    EXPECT_EQ(crc32(0, decoded.data(), static_cast<uInt>(decoded.size())), 0x0F4923F7u);
    EXPECT_FALSE(decoder.broken());
    EXPECT_EQ(source.pastEnd(), 0u);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + 14), "<!DOCTYPE HTML");
}

}  // namespace
}  // namespace enginelib::ppmd
