/*
 * Converts between UTF-16 and UTF-8 one code point at a time: a reader takes the next code point
 * and moves the position, and a writer encodes it. The Windows-style call and toUtf8 share the
 * UTF-16 reader and the UTF-8 writer, so both treat unpaired surrogates alike, while fromUtf8 uses
 * the opposite pair. Bad text is replaced with U+FFFD and conversion goes on; the Windows-style
 * call also reports bad arguments and a short buffer through a return of 0 and the last error.
 */
#include "platform/utf.h"

#include <cstring>

#include "platform/last_error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads one code point from UTF-16 at `pos`, advancing it.
char32_t nextCodePoint(const WCHAR* input, std::size_t length, std::size_t& pos) {
    const char16_t unit = input[pos++];
    if (isHighSurrogate(unit)) {
        // A high surrogate at the very end has no partner to look at and becomes U+FFFD. If the
        // next unit is not a low surrogate it stays unread, so it is decoded on its own by the
        // next call.
        if (pos < length && isLowSurrogate(input[pos])) {
            const char16_t low = input[pos++];
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
        }
        return kReplacement;
    }
    if (isLowSurrogate(unit)) {
        return kReplacement;
    }
    return unit;
}

// Returns the number of bytes stored, 1 to 4; 0x20AC becomes E2 82 AC. The last branch does not
// check the range and relies on nextCodePoint, which gives at most 0x10FFFF.
std::size_t encodeUtf8(char32_t codePoint, char out[4]) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

void appendUtf16(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // The reverse of the pairing in nextCodePoint: 0x1F600 leaves 0xF600, which splits into 0x3D
    // and 0x200, so D83D DE00 is stored.
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

// Reads one code point from UTF-8 at `pos`, advancing it; malformed input
// gives U+FFFD and consumes one byte.
char32_t nextUtf8CodePoint(const std::string& text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t extra = 0;
    char32_t codePoint = 0;
    // The smallest value that needs this many bytes, used to catch overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // The last byte of the sequence sits at pos + extra and must exist. With E2 82 as the whole
    // text, 0 + 2 >= 2 gives U+FFFD for E2, and 82 then gives another as a stray continuation
    // byte.
    if (pos + extra >= text.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The position passes the full sequence before the value is judged, so an overlong form, an
    // encoded surrogate or a value above 0x10FFFF gives one U+FFFD for all its bytes.
    pos += extra + 1;
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return kReplacement;
    }
    return codePoint;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, const WCHAR* input, int inputLength,
                        char* output, int outputSize, const char* /*defaultChar*/,
                        BOOL* /*usedDefaultChar*/) {
    // An empty input is refused because accepted input yields at least one byte, which keeps 0
    // free to mean failure.
    if (codePage != CP_UTF8 || input == nullptr || inputLength == 0 || inputLength < -1 ||
        outputSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t length = 0;
    if (inputLength == -1) {
        while (input[length] != 0) {
            ++length;
        }
        ++length;  // the terminating zero is converted as well
    } else {
        length = static_cast<std::size_t>(inputLength);
    }
    std::size_t produced = 0;
    std::size_t pos = 0;
    while (pos < length) {
        char encoded[4];
        const std::size_t count = encodeUtf8(nextCodePoint(input, length, pos), encoded);
        // When measuring, the output is not touched and may be null.
        if (outputSize != 0) {
            // A code point is written whole or not at all; those before it are already in the
            // output when this fails.
            if (produced + count > static_cast<std::size_t>(outputSize)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(output + produced, encoded, count);
        }
        produced += count;
    }
    return static_cast<int>(produced);
}

namespace platform {

std::string toUtf8(const std::u16string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char encoded[4];
        const std::size_t count = encodeUtf8(nextCodePoint(text.data(), text.size(), pos), encoded);
        result.append(encoded, count);
    }
    return result;
}

std::u16string fromUtf8(const std::string& text) {
    std::u16string result;
    // UTF-16 needs no more units than UTF-8 has bytes (four bytes become two units), so this one
    // reservation is enough.
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        appendUtf16(nextUtf8CodePoint(text, pos), result);
    }
    return result;
}

}  // namespace platform
