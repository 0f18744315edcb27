#include "enginelib/formats/lzh/lzh_names.h"

#include <iconv.h>

#include <algorithm>
#include <optional>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib {
namespace {

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// Extended header types and where the first one starts, per header level.
constexpr std::uint8_t kUtf16FileName = 0x44;
constexpr std::uint8_t kUtf16Directory = 0x45;
constexpr char16_t kUtf16Separator = 0xFFFF;
constexpr std::size_t kLevel2FirstSize = 24;
constexpr std::size_t kLevel3FirstSize = 28;  // after the 4-byte total header size

class Converter {
public:
    Converter(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(m_handle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole input converted, or nothing when any of it does not convert.
    std::optional<std::string> convert(std::string_view input) const {
        if (!valid()) {
            return std::nullopt;
        }
        std::string output(input.size() * 4 + 8, '\0');
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = output.data();
        std::size_t outLeft = output.size();
        if (iconv(m_handle, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
            return std::nullopt;
        }
        output.resize(output.size() - outLeft);
        return output;
    }

private:
    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    iconv_t m_handle;
};

std::optional<std::u16string> decodeCp932(std::string_view bytes) {
    const Converter toUtf16("UTF-16LE", "CP932");
    const std::optional<std::string> utf16 = toUtf16.convert(bytes);
    if (!utf16) {
        return std::nullopt;
    }
    // Some characters have two codes in the code page: a name that does
    // not come back as it was stored would stand for another.
    const Converter back("CP932", "UTF-16LE");
    if (back.convert(*utf16) != std::string(bytes)) {
        return std::nullopt;
    }
    return decodeUtf16LeName(reinterpret_cast<const unsigned char*>(utf16->data()), utf16->size());
}

}  // namespace

Utf16Names utf16NamesOf(const std::uint8_t* raw, std::size_t length, int level) {
    // Each extended header is its type, its data, then the size of the
    // next one (2 bytes, 4 at level 3); the base header ends with the
    // size of the first.
    std::size_t sizeWidth = 2;
    std::size_t sizeAt = 0;
    if (level == 1 && length > 0) {
        sizeAt = std::size_t{raw[0]} + 2 - sizeWidth;
    } else if (level == 2) {
        sizeAt = kLevel2FirstSize;
    } else if (level == 3) {
        sizeWidth = 4;
        sizeAt = kLevel3FirstSize;
    } else {
        return {};
    }
    Utf16Names names;
    while (sizeAt + sizeWidth <= length) {
        const std::size_t size = static_cast<std::size_t>(littleEndian(raw + sizeAt, static_cast<int>(sizeWidth)));
        const std::size_t start = sizeAt + sizeWidth;
        if (size < 1 + sizeWidth || size > length - start) {
            break;
        }
        const std::uint8_t* data = raw + start + 1;
        const std::size_t dataSize = size - 1 - sizeWidth;
        if (raw[start] == kUtf16FileName) {
            names.fileName = decodeUtf16LeName(data, dataSize);
        } else if (raw[start] == kUtf16Directory) {
            names.directory = decodeUtf16LeName(data, dataSize);
        }
        sizeAt = start + size - sizeWidth;
    }
    if (names.directory) {
        std::u16string& directory = *names.directory;
        std::replace(directory.begin(), directory.end(), kUtf16Separator, u'/');
        if (!directory.empty() && directory.back() != u'/') {
            directory += u'/';
        }
    }
    return names;
}

std::u16string decodeLzhName(std::string_view bytes) {
    std::u16string utf8 = decodeUtf8Name(bytes);
    const bool escaped = std::any_of(utf8.begin(), utf8.end(),
                                     [](char16_t c) { return c >= kFirstEscape && c <= kLastEscape; });
    if (!escaped) {
        return utf8;
    }
    std::optional<std::u16string> cp932 = decodeCp932(bytes);
    return cp932 ? std::move(*cp932) : utf8;
}

}  // namespace enginelib
