// Directory search and attributes of a path, with the Windows contract.
#pragma once

#include "platform/win_types.h"

constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

struct FindHandle;
using HANDLE_FIND = FindHandle*;
HANDLE_FIND const INVALID_FIND_HANDLE = nullptr;

// Looks the path up and fills `data`; INVALID_FIND_HANDLE on failure with
// the last error set (2 file not found, 3 path not found, 5 access denied).
// Wildcards are not expanded: the path names one entry.
HANDLE_FIND FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE_FIND handle);

// INVALID_FILE_ATTRIBUTES when the path cannot be read, with the last error set.
DWORD GetFileAttributesW(LPCWSTR path);

namespace platform {

// Converts seconds and nanoseconds since the Unix epoch to a FILETIME.
FILETIME fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace platform
