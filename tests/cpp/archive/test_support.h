// Helpers shared by the archive layer tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/bit_archive_handler.h"
#include "archive/bit_exception.h"
#include "archive/formats/bit_formats.h"
#include "platform/utf.h"
#include "temp_dir.h"

namespace archive_tests {

// The smallest concrete handler: an opener with a chosen format and password.
class TestHandler final : public arc::BitArchiveOpener {
public:
    // With the library alone, the handler uses the Automatic format and an empty password.
    explicit TestHandler(const arc::BitEngineLibrary& library,
                         const arc::BitArchiveFormat& format = arc::BitFormats::Automatic,
                         const std::u16string& password = u"")
        : BitArchiveOpener(library, format, password) {}
    ~TestHandler() override = default;
};

// Passes when `action` throws a BitException with exactly this message and code.
inline ::testing::AssertionResult throwsBitException(const std::function<void()>& action,
                                                     const std::string& message, HRESULT code) {
    try {
        action();
    } catch (const arc::BitException& error) {
        // `message` is a std::string, so this compares the characters and not two pointers.
        if (error.what() != message || error.code() != code) {
            // std::hex stays in force for both codes, and the casts print them unsigned: E_FAIL
            // appears as 0x80004005.
            return ::testing::AssertionFailure() << "threw \"" << error.what() << "\" with code 0x" << std::hex
                                                 << static_cast<std::uint32_t>(error.code()) << ", expected \""
                                                 << message << "\" with code 0x"
                                                 << static_cast<std::uint32_t>(code);
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& other) {
        // An exception not derived from std::exception passes through to the test framework.
        return ::testing::AssertionFailure() << "threw another exception: " << other.what();
    }
    // Reached only when the action returned normally.
    return ::testing::AssertionFailure() << "did not throw";
}

inline std::u16string wide(const std::string& text) { return platform::fromUtf8(text); }

inline std::string narrow(const std::u16string& text) { return platform::toUtf8(text); }

// A test name part for an engine operation result, negative ones included.
inline std::string resultName(Int32 result) {
    // Test names may not contain a minus sign, so -2 becomes "resultMinus2". Widening to 64 bits
    // before negating matters for the lowest Int32, whose positive counterpart does not fit in 32
    // bits.
    return result < 0 ? "resultMinus" + std::to_string(-static_cast<std::int64_t>(result))
                      : "result" + std::to_string(result);
}

// One byte per char and no terminating zero: "abc" gives three bytes.
inline std::vector<Byte> bytes(const std::string& text) { return std::vector<Byte>(text.begin(), text.end()); }

using testsupport::TempDir;

std::vector<Byte> readFile(const std::filesystem::path& path);

}  // namespace archive_tests
