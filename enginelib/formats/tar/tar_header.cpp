#include "enginelib/formats/tar/tar_header.h"

#include <algorithm>
#include <cstring>

namespace enginelib::tar {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A signed number in `base`, ending at the first character that is not a
// digit of it; a value that does not fit becomes the limit of its sign.
Int64 numberInBase(const char* text, std::size_t length, int base) {
    std::size_t at = 0;
    while (at < length && isBlank(text[at])) {
        ++at;
    }
    const bool negative = at < length && text[at] == '-';
    if (negative) {
        ++at;
    }
    // Accumulated as a magnitude; the limit of a negative value is one more.
    const UInt64 limit = negative ? UInt64{1} << 63 : static_cast<UInt64>(INT64_MAX);
    const auto unsignedBase = static_cast<UInt64>(base);
    const UInt64 lastSafeValue = limit / unsignedBase;
    const UInt64 lastDigitLimit = limit % unsignedBase;
    UInt64 value = 0;
    for (; at < length; ++at) {
        const int digit = text[at] - '0';
        if (digit < 0 || digit >= base) {
            break;
        }
        // The readers in use stop one step early: a value that reaches the
        // limit's last digit already counts as overflow.
        if (value > lastSafeValue || (value == lastSafeValue && static_cast<UInt64>(digit) >= lastDigitLimit)) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        value = value * base + digit;
    }
    return negative ? static_cast<Int64>(0 - value) : static_cast<Int64>(value);
}

// Big-endian two's complement over the field, the high bit of its first
// byte being the base-256 marker, not part of the value.
Int64 base256Number(const Byte* bytes, std::size_t length) {
    const bool negative = (bytes[0] & 0x40) != 0;
    const Byte fill = negative ? 0xFF : 0x00;
    Byte current = negative ? static_cast<Byte>(bytes[0] | 0x80) : static_cast<Byte>(bytes[0] & 0x7F);
    std::size_t at = 0;
    // Bytes beyond the eight a 64-bit value holds must be sign fill.
    for (; length - at > sizeof(Int64); ++at) {
        if (current != fill) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        current = bytes[at + 1];
    }
    if (((current ^ fill) & 0x80) != 0) {
        return negative ? INT64_MIN : INT64_MAX;
    }
    UInt64 value = negative ? ~UInt64{0} : 0;
    value = (value << 8) | current;
    for (++at; at < length; ++at) {
        value = (value << 8) | bytes[at];
    }
    return static_cast<Int64>(value);
}

const char* fieldText(const Block& block, Field field) { return reinterpret_cast<const char*>(block.data() + field.offset); }

// Octal digits after blanks, then only blanks or NULs; base-256 fields
// cannot be checked.
bool isPlausibleNumber(const Block& block, Field field) {
    const Byte marker = block[field.offset];
    if (marker == 0x80 || marker == 0xFF || marker == 0) {
        return true;
    }
    const char* text = fieldText(block, field);
    std::size_t at = 0;
    while (at < field.length && text[at] == ' ') {
        ++at;
    }
    while (at < field.length && text[at] >= '0' && text[at] <= '7') {
        ++at;
    }
    return std::all_of(text + at, text + field.length, [](char c) { return c == ' ' || c == '\0'; });
}

bool isPlausibleTypeFlag(Byte flag) {
    return flag == 0 || (flag >= '0' && flag <= '9') || (flag >= 'A' && flag <= 'Z') || (flag >= 'a' && flag <= 'z');
}

}  // namespace

Int64 numberField(const Block& block, Field field) {
    if ((block[field.offset] & 0x80) != 0) {
        return base256Number(block.data() + field.offset, field.length);
    }
    return numberInBase(fieldText(block, field), field.length, 8);
}

Int64 decimalNumber(const char* text, std::size_t length) { return numberInBase(text, length, 10); }

std::string textField(const Block& block, Field field) {
    const char* text = fieldText(block, field);
    return std::string(text, strnlen(text, field.length));
}

bool isNullBlock(const Block& block) {
    return std::all_of(block.begin(), block.end(), [](Byte b) { return b == 0; });
}

bool checksumMatches(const Block& block) {
    const char* stored = fieldText(block, fields::kChecksum);
    const bool wellFormed = std::all_of(stored, stored + fields::kChecksum.length,
                                        [](char c) { return c == ' ' || c == '\0' || (c >= '0' && c <= '7'); });
    if (!wellFormed) {
        return false;
    }
    const Int64 expected = numberField(block, fields::kChecksum);
    // Summed over the whole block first (a loop the compiler vectorises),
    // then the checksum field counted as spaces instead.
    Int64 unsignedSum = 0;
    for (const Byte b : block) {
        unsignedSum += b;
    }
    const std::size_t fieldEnd = fields::kChecksum.offset + fields::kChecksum.length;
    for (std::size_t at = fields::kChecksum.offset; at < fieldEnd; ++at) {
        unsignedSum += Int64{' '} - block[at];
    }
    if (expected == unsignedSum) {
        return true;
    }
    Int64 signedSum = 0;
    for (const Byte b : block) {
        signedSum += static_cast<signed char>(b);
    }
    for (std::size_t at = fields::kChecksum.offset; at < fieldEnd; ++at) {
        signedSum += Int64{' '} - static_cast<signed char>(block[at]);
    }
    return expected == signedSum;
}

bool isHeaderByChecksum(const Block& block) { return block[0] != 0 && checksumMatches(block); }

bool looksLikeFirstHeader(const Block& block) {
    if (!checksumMatches(block) || !isPlausibleTypeFlag(block[fields::kTypeFlag])) {
        return false;
    }
    for (const Field field : {fields::kMode, fields::kUid, fields::kGid, fields::kMTime, fields::kSize,
                              fields::kRDevMajor, fields::kRDevMinor}) {
        if (!isPlausibleNumber(block, field)) {
            return false;
        }
    }
    return true;
}

Layout layoutOf(const Block& block) {
    const char* magic = fieldText(block, fields::kMagic);
    if (std::memcmp(magic, "ustar  \0", 8) == 0) {
        return Layout::Gnu;
    }
    return std::memcmp(magic, "ustar", 5) == 0 ? Layout::Ustar : Layout::V7;
}

}  // namespace enginelib::tar
