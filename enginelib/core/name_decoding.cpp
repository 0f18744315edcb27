/*
 * Converts names between stored bytes and UTF-16, and trims slashes from the end of paths. For
 * UTF-8, decodeUtf8Name walks the bytes, validSequence judges each position, and appendCodePoint
 * writes the units; a byte that fits no sequence becomes one lone low surrogate. encodeUtf8Name
 * reverses this, so both directions must agree on the escape range. No state is kept between
 * calls.
 */
#include "enginelib/core/name_decoding.h"

#include <array>
#include <cstddef>
#include <optional>

#include "enginelib/core/byte_order.h"

namespace enginelib {
namespace {

// A byte that needs escaping is at least 0x80, as lower ones are valid alone. validSequence
// rejects encoded surrogates, so a lone one in decoded text can only be an escape.
constexpr char16_t kEscapeBase = 0xDC00;

// The characters of bytes 0x80 to 0xFF in code page 437; below 0x80 it is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,};

// Continuation bytes have the top bits 10, that is 0x80 to 0xBF.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence at `at` and its length, or
// nothing when the bytes there are not one (overlong forms, encoded
// surrogates and values beyond U+10FFFF are not valid, as for Python).
std::optional<std::pair<char32_t, std::size_t>> validSequence(std::string_view bytes, std::size_t at) {
    // `at` must be inside `bytes`. The cast matters where char is signed: 0xE9 would be negative
    // and pass for ASCII below.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return std::pair<char32_t, std::size_t>{lead, 1};
    }
    // The lead byte gives the length, its own payload bits and the least
    // code point that needs that length.
    struct Form {
        // The mask picks the bits that mark the length; its complement leaves the payload bits.
        unsigned char mask;
        unsigned char value;
        std::size_t length;
        char32_t minimum;
    };
    // Lead 0xE9 masked with 0xF0 gives 0xE0, so it starts three bytes and carries the payload
    // 0x09.
    constexpr std::array<Form, 3> kForms = {{{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}}};
    const Form* form = nullptr;
    for (const Form& candidate : kForms) {
        if ((lead & candidate.mask) == candidate.value) {
            form = &candidate;
        }
    }
    // Stray continuation bytes (0x80 to 0xBF) and 0xF8 to 0xFF match no row.
    if (form == nullptr) {
        return std::nullopt;
    }
    const std::size_t length = form->length;
    const char32_t minimum = form->minimum;
    char32_t codePoint = lead & static_cast<unsigned char>(~form->mask);
    // A sequence cut off by the end of the name is refused before the loop could read past it.
    if (bytes.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if (!isContinuation(next)) {
            return std::nullopt;
        }
        // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // C0 80 would give 0 and ED A0 80 would give 0xD800. Accepting the first would encode back as
    // a single zero byte, and the original bytes would be lost.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair<char32_t, std::size_t>{codePoint, length};
}

// Above U+FFFF the offset's upper and lower ten bits make a surrogate pair: U+1F600 has offset
// 0xF600 and gives D83D DE00.
void appendCodePoint(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

// The bytes 41 FF 42 become 0041 DCFF 0042. Reserving one unit per byte is enough, since no
// sequence gives more units than it has bytes.
std::u16string decodeUtf8Name(std::string_view bytes) {
    std::u16string result;
    result.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (const auto sequence = validSequence(bytes, at)) {
            appendCodePoint(sequence->first, result);
            at += sequence->second;
        } else {
            // One byte at a time: a valid sequence right after it is kept.
            result.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at])));
            ++at;
        }
    }
    return result;
}

// Bytes from 0x80 on index the table after subtracting 0x80: 0x82 reads entry 2, U+00E9.
std::u16string decodeCp437Name(std::string_view bytes) {
    std::u16string result;
    result.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        result.push_back(byte < 0x80 ? char16_t{byte} : kCp437High[byte - 0x80]);
    }
    return result;
}

std::u16string decodeUtf16LeName(const unsigned char* bytes, std::size_t size) {
    // The division rounds down, so five bytes give two units and the last byte is never read.
    // Surrogates are not checked for pairing.
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(le16(bytes + 2 * i));
    }
    return text;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    // "a/b//" becomes "a/b", and a path of slashes alone becomes empty. The result still points
    // into the caller's characters.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

std::u16string withoutTrailingSlashes(std::u16string path) {
    while (!path.empty() && path.back() == u'/') {
        path.pop_back();
    }
    return path;
}

std::string encodeUtf8Name(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size(); ++at) {
        char32_t unit = name[at];
        // Only units that start a character get here, because the pair branch below skips the low
        // half. U+10080 is D800 DC80, and its DC80 must not be taken for an escaped byte.
        if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(unit - kEscapeBase));
            continue;
        }
        // A high surrogate with no low one after it stays as it is and gets the three-byte form
        // below.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < name.size() && name[at + 1] >= 0xDC00 && name[at + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (name[at + 1] - 0xDC00);
            ++at;
        }
        // The shortest form is chosen, as validSequence demands: U+00E9 becomes C3 A9.
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            out.push_back(static_cast<char>(0xC0 | unit >> 6));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (unit < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | unit >> 12));
            out.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | unit >> 18));
            out.push_back(static_cast<char>(0x80 | (unit >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return out;
}

}  // namespace enginelib
