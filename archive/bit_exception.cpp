/*
 * Builds the layer's exceptions and the text helpers for their messages. Wide messages pass
 * through toUtf8 before they reach std::runtime_error, and the type of the code argument decides
 * whether it is kept or converted.
 */
#include "archive/bit_exception.h"

#include "platform/utf.h"

namespace arc {

std::string toUtf8(const std::u16string& text) {
    if (text.empty()) {
        return {};
    }
    // The explicit length keeps embedded zeros and leaves no terminator in the count: a lone
    // U+00E9 needs 2 bytes.
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::u16string toWideDecimal(std::uint64_t value) {
    // Digits come out lowest first and are inserted at the front: 126 yields 6, then 26, then 126.
    // The loop body runs once even for 0, giving "0".
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

BitException::BitException(const char* message, HRESULT code) : std::runtime_error(message), m_code(code) {}

BitException::BitException(const std::u16string& message, HRESULT code)
    : std::runtime_error(toUtf8(message)), m_code(code) {}

// Windows error 5, for example, is stored as 0x80070005.
BitException::BitException(const std::u16string& message, DWORD windowsError)
    : std::runtime_error(toUtf8(message)), m_code(HRESULT_FROM_WIN32(windowsError)) {}

BitOpenException::BitOpenException(const std::u16string& message, HRESULT code, HRESULT engineResult)
    : BitException(message, code), m_engineResult(engineResult) {}

}  // namespace arc
