// The engine's name decoders: UTF-8 with surrogate escapes, as Python's
// os.fsdecode reads bytes, and code page 437.
#include <gtest/gtest.h>

#include <random>

#include "enginelib/core/name_decoding.h"

namespace enginelib {
namespace {

struct Utf8Case {
    // Serves as the test's name as well, so it must be unique and hold only letters and digits.
    const char* name;
    std::string bytes;
    std::u16string expected;
};

// Googletest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Names : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Names, DecodeAsOsFsdecodeDoes) { EXPECT_EQ(decodeUtf8Name(GetParam().bytes), GetParam().expected); }

// Each byte that cannot be decoded becomes 0xDC00 plus its value, and decoding resumes at the next
// byte: E2 82 E2 82 AC gives U+DCE2, U+DC82 and then U+20AC. Overlong forms, encoded surrogates
// and values above U+10FFFF (F4 90 80 80 would be 0x110000) are escaped byte by byte too.
INSTANTIATE_TEST_SUITE_P(
    Engine, Utf8Names,
    testing::Values(Utf8Case{"Ascii", "dir/file.txt", u"dir/file.txt"},
                    Utf8Case{"TwoAndThreeBytes", "caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
                    Utf8Case{"FourBytesBecomeAPair", "\xf0\x9f\x98\x80", u"\U0001F600"},
                    Utf8Case{"Latin1Byte", "caf\xe9", u"caf\xDCE9"},
                    Utf8Case{"LoneContinuation", "a\x80z", u"a\xDC80z"},
                    Utf8Case{"Truncated", "\xe2\x82", u"\xDCE2\xDC82"},
                    Utf8Case{"TruncatedThenValid", "\xe2\x82\xe2\x82\xac", u"\xDCE2\xDC82\u20ac"},
                    Utf8Case{"Overlong", "\xc0\xaf", u"\xDCC0\xDCAF"},
                    Utf8Case{"EncodedSurrogate", "\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},
                    Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
                    Utf8Case{"InvalidLead", "\xff\xfe", u"\xDCFF\xDCFE"},
                    Utf8Case{"Empty", "", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The inverse, as os.fsencode works: escapes give their byte back.
std::string encodeEscaped(const std::u16string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a lone escape gets here, because the low half of a pair is consumed together with
        // its high half below.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text.at(++i) - 0xDC00);
        }
        // Shifts bind tighter than & and |, so U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes
        // C3 A9.
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            bytes += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                      static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            bytes += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                      static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return bytes;
}

TEST(Utf8Names, AnyBytesComeBackExactly) {
    // Every pair of bytes, then random strings biased to bytes of multi-byte forms.
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(encodeEscaped(decodeUtf8Name(bytes)), bytes) << first << " " << second;
        }
    }
    std::mt19937 random(11);
    // Only 0x7E and 0x7F of this range are ASCII, so nearly every byte is a lead, a continuation
    // or invalid.
    std::uniform_int_distribution<int> byte(0x7E, 0xFF);
    std::uniform_int_distribution<std::size_t> length(1, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(length(random), '\0');
        for (char& b : bytes) {
            b = static_cast<char>(byte(random));
        }
        ASSERT_EQ(encodeEscaped(decodeUtf8Name(bytes)), bytes);
    }
}

TEST(Cp437Names, EveryByteHasItsCharacter) {
    EXPECT_EQ(decodeCp437Name("plain/name.txt"), u"plain/name.txt");
    EXPECT_EQ(decodeCp437Name("\x80\x81\x82\x9e\xe1\xe4\xfe\xff"), u"\u00c7\u00fc\u00e9\u20a7\u00df\u03a3\u25a0\u00a0");
    std::string all;
    for (int b = 0x80; b < 0x100; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::u16string decoded = decodeCp437Name(all);
    // One UTF-16 unit for each byte from 0x80 to 0xFF.
    ASSERT_EQ(decoded.size(), 128u);
    for (const char16_t c : decoded) {
        // U+00A0, from byte 0xFF, is the lowest character expected. A byte passed through as a
        // control character, such as 0x80 as U+0080, would fall below it.
        EXPECT_GE(c, 0xA0) << "no control or escape";
        EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF);
    }
}

}  // namespace
}  // namespace enginelib
