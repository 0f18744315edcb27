/*
 * Looks up single paths with stat and presents the result in Windows form. FindFirstFileW and
 * GetFileAttributesW share statPath, which converts the path and sets the last error on failure,
 * and attributesOf, which derives the flags. A search is complete as soon as it returns, so its
 * handle carries no state and only marks success.
 */
#include "platform/file_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/last_error.h"
#include "platform/posix_errors.h"
#include "platform/utf.h"

// Needs no members: only the address of g_completedSearch matters, which differs from the null
// INVALID_FIND_HANDLE.
struct FindHandle {};

namespace {

// The one object every successful search hands out; a search holds nothing
// open, so closing it has nothing to release.
FindHandle g_completedSearch;

DWORD attributesOf(const struct stat& info) {
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if ((info.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // FILE_ATTRIBUTE_NORMAL is used only by itself, when no other flag applies.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

bool statPath(LPCWSTR path, struct stat& info) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string widePath(path);
    // The empty path names the root of the current drive on Windows.
    const std::string utf8Path = widePath.empty() ? std::string("/") : platform::toUtf8(widePath);
    // stat follows symbolic links, so a link is described by its target, and one whose target is
    // gone fails as not found.
    if (stat(utf8Path.c_str(), &info) != 0) {
        SetLastError(platform::windowsErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Cuts after the last slash or backslash: "a/b.txt" gives "b.txt", "a/" gives an empty name, and a
// path with no separator comes back whole.
std::u16string lastComponent(const std::u16string& path) {
    const auto separator = path.find_last_of(u"/\\");
    return separator == std::u16string::npos ? path : path.substr(separator + 1);
}

}  // namespace

namespace platform {

FILETIME fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t kEpochDifference = 11644473600LL;  // 1601 to 1970, in seconds
    // A FILETIME counts steps of 100 ns from 1601. For 0 seconds and 250 ns this gives
    // 116444736000000000 + 2; the remaining 50 ns are dropped. Times before 1601 come out negative
    // and become 0 below.
    const std::int64_t ticks = (seconds + kEpochDifference) * 10000000LL + nanoseconds / 100;
    const auto value = static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks);
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

}  // namespace platform

HANDLE_FIND FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW* data) {
    struct stat info {};
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FIND_HANDLE;
    }
    if (!statPath(path, info)) {
        return INVALID_FIND_HANDLE;
    }
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = attributesOf(info);
    data->ftCreationTime = platform::fileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    data->ftLastAccessTime = platform::fileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    data->ftLastWriteTime = platform::fileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    const auto size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    const std::u16string name = lastComponent(path);
    // Leaves room for the terminating zero: a name of 300 units is cut to 259 without an error.
    const std::size_t copied = name.size() < MAX_PATH ? name.size() : MAX_PATH - 1;
    name.copy(data->cFileName, copied);
    data->cFileName[copied] = 0;
    return &g_completedSearch;
}

BOOL FindClose(HANDLE_FIND handle) {
    // Compares identity only, so closing the same handle twice succeeds both times.
    if (handle != &g_completedSearch) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat info {};
    if (!statPath(path, info)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(info);
}
