#include <gtest/gtest.h>

#include <string>

#include "platform/bstr.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/last_error.h"
#include "platform/module_file.h"
#include "platform/utf.h"
#include "temp_dir.h"

namespace {

struct Utf8Case {
    const char* name;
    std::u16string wide;
    std::string utf8;
};

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, ToUtf8ByCodePageCall) {
    const Utf8Case& c = GetParam();
    const int length = static_cast<int>(c.wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), length, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(needed, static_cast<int>(c.utf8.size()));
    std::string out(static_cast<std::size_t>(needed), '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), length, out.data(), needed, nullptr, nullptr),
              needed);
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(platform::toUtf8(c.wide), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Conversion,
    ::testing::Values(Utf8Case{"Ascii", u"abc", "abc"}, Utf8Case{"TwoBytes", u"\u00E9", "\xC3\xA9"},
                      Utf8Case{"ThreeBytes", u"\u20AC", "\xE2\x82\xAC"},
                      Utf8Case{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      Utf8Case{"EmbeddedZero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
                      Utf8Case{"LoneHighSurrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
                      Utf8Case{"LoneLowSurrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
                      Utf8Case{"HighSurrogateAtEnd", u"a" + std::u16string(1, char16_t(0xDBFF)), "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Conversion, RefusesEmptyInputAndShortOutput) {
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"", 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), 122u);
}

TEST(Utf8Conversion, FromUtf8BuildsSurrogatePairsAndReplacesMalformedBytes) {
    EXPECT_EQ(platform::fromUtf8("\xF0\x9F\x98\x80!"), u"\U0001F600!");
    EXPECT_EQ(platform::fromUtf8("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(platform::fromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(platform::fromUtf8("\xC0\x80"), u"\uFFFD");  // overlong form of NUL
}

TEST(Bstr, KeepsLengthsExactly) {
    BSTR text = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(SysStringByteLen(text), 10u);
    EXPECT_EQ(text[5], 0);
    SysFreeString(text);

    const char16_t withZero[] = {u'a', 0, u'b'};
    BSTR embedded = SysAllocStringLen(withZero, 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[2], u'b');
    SysFreeString(embedded);
}

TEST(Bstr, OddByteLengthsSurviveAndStayTerminated) {
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(odd)[3], 0);
    EXPECT_EQ(reinterpret_cast<const char*>(odd)[4], 0);
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(odd), SysStringByteLen(odd));
    EXPECT_EQ(SysStringByteLen(copy), 3u);
    SysFreeString(copy);
    SysFreeString(odd);
}

TEST(Bstr, NullReadsAsEmpty) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    BSTR fromNull = SysAllocStringByteLen(nullptr, 0);
    ASSERT_NE(fromNull, nullptr);
    EXPECT_EQ(SysStringByteLen(fromNull), 0u);
    SysFreeString(fromNull);
}

class TempDirTest : public ::testing::Test {
protected:
    std::string writeFile(const std::string& name, const std::string& content) {
        return m_temp.write(name, std::vector<std::uint8_t>(content.begin(), content.end())).string();
    }

    testsupport::TempDir m_temp;
    const std::string m_dir = m_temp.path().string();
};

using FileSearch = TempDirTest;

TEST_F(FileSearch, FindsFilesAndDirectories) {
    const std::string file = writeFile("a.bin", "12345");
    WIN32_FIND_DATAW data{};
    HANDLE_FIND handle = FindFirstFileW(platform::fromUtf8(file).c_str(), &data);
    ASSERT_NE(handle, INVALID_FIND_HANDLE);
    EXPECT_EQ(FindClose(handle), 1);
    EXPECT_EQ(std::u16string(data.cFileName), u"a.bin");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);

    EXPECT_EQ(GetFileAttributesW(platform::fromUtf8(m_dir).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(platform::fromUtf8(file).c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileSearch, MissingPathsSetWindowsErrors) {
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(platform::fromUtf8(m_dir + "/missing").c_str(), &data), INVALID_FIND_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const std::string file = writeFile("f", "x");
    EXPECT_EQ(GetFileAttributesW(platform::fromUtf8(file + "/below").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileTime, UnixEpochIn1601Ticks) {
    const FILETIME epoch = platform::fileTimeFromUnix(0, 0);
    const std::uint64_t ticks = (std::uint64_t{epoch.dwHighDateTime} << 32) | epoch.dwLowDateTime;
    EXPECT_EQ(ticks, 116444736000000000ull);
}

using FileAccess = TempDirTest;

TEST_F(FileAccess, ReadsSeeksAndRefusesNegativeSeeks) {
    const std::string path = writeFile("data", "abcdef");
    HANDLE file = CreateFileW(platform::fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    DWORD read = 0;
    EXPECT_EQ(ReadFile(file, buffer, 4, &read, nullptr), 1);
    EXPECT_EQ(read, 4u);
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(file, -2, &high, FILE_END), 4u);
    high = -1;
    EXPECT_EQ(SetFilePointer(file, -10, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 4u);  // unchanged
    DWORD sizeHigh = 1;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 6u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_EQ(CloseHandle(file), 1);
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), 0);
}

TEST_F(FileAccess, DirectoriesAndMissingFilesCannotBeOpened) {
    const auto open = [](const std::string& path) {
        return CreateFileW(platform::fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    EXPECT_EQ(open(m_dir), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open(m_dir + "/none"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ModuleFile, FindsTheFileOfTheRunningCode) {
    HMODULE module = nullptr;
    ASSERT_EQ(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<const char*>(&SysAllocString), &module),
              1);
    ASSERT_NE(module, nullptr);
    WCHAR name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_NE(std::u16string(name, length).find(u"foundation_tests"), std::u16string::npos);

    WCHAR tiny[4];
    EXPECT_EQ(GetModuleFileNameW(module, tiny, 4), 3u);
    EXPECT_EQ(tiny[3], 0);
}

}  // namespace
