/*
 * Reads files through POSIX descriptors, where the handle is the descriptor number itself cast to
 * a pointer, so no memory is allocated per handle. CreateFileW makes the handle, the other public
 * functions check it with isValid before using it, and CloseHandle ends its life. The file
 * position is kept by the system with the open file, so SetFilePointer decides where the next
 * ReadFile starts. Failures reach the caller through the last error, often translated from errno.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_search.h"
#include "platform/last_error.h"
#include "platform/posix_errors.h"
#include "platform/utf.h"

namespace {

int descriptorOf(HANDLE file) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(file));
}

// Descriptor 3 becomes the pointer value 3, and descriptor 0 becomes null. A null handle is
// therefore valid here, and callers must test for INVALID_HANDLE_VALUE instead.
HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

bool isValid(HANDLE file) { return file != INVALID_HANDLE_VALUE && descriptorOf(file) >= 0; }

// Must run right after the failed call, before anything else can change errno. The false it
// returns lets a BOOL function fail with one return statement.
bool failWithErrno() {
    SetLastError(platform::windowsErrorFromErrno(errno));
    return false;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD creation, DWORD /*flags*/, HANDLE /*templateFile*/) {
    if (path == nullptr || access != GENERIC_READ || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string utf8Path = platform::toUtf8(path);
    const int descriptor = open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        failWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    // Opening a directory read-only succeeds on POSIX systems, so it has to be refused here. The
    // descriptor is closed first, since the caller gets no handle to close.
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(descriptor);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return handleOf(descriptor);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* /*overlapped*/) {
    if (read != nullptr) {
        *read = 0;
    }
    if (!isValid(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ssize_t count = 0;
    // Repeats only when a signal interrupted the read before any data arrived. A short read is not
    // topped up: it succeeds with the smaller count, and the end of the file is a success with a
    // count of 0.
    do {
        count = ::read(descriptorOf(file), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return failWithErrno();
    }
    if (read != nullptr) {
        *read = static_cast<DWORD>(count);
    }
    return 1;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
    if (!isValid(file) || method > FILE_END) {
        SetLastError(isValid(file) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Both halves pass through DWORD so that a negative low part does not spread its sign over the
    // high half. A high part of -1 with a low part of -16 gives 0xFFFFFFFFFFFFFFF0, which is -16.
    const std::int64_t distance =
        distanceHigh != nullptr
            ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                        static_cast<DWORD>(distanceLow))
            : std::int64_t{distanceLow};
    const int descriptor = descriptorOf(file);
    // Stays 0 for FILE_BEGIN. The start is worked out first and the final seek is absolute, so a
    // target before the start can be refused while the position is still untouched.
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = lseek(descriptor, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat info {};
        base = fstat(descriptor, &info) == 0 ? info.st_size : -1;
    }
    if (base < 0) {
        failWithErrno();
        return INVALID_SET_FILE_POINTER;
    }
    // From position 10, a distance of -11 fails because 10 < 11, while -10 lands on 0. There is no
    // check against the file size, so a target past the end goes on to lseek.
    if (distance < 0 && base < -distance) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const off_t position = lseek(descriptor, base + distance, SEEK_SET);
    if (position < 0) {
        failWithErrno();
        return INVALID_SET_FILE_POINTER;
    }
    const auto result = static_cast<std::uint64_t>(position);
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(result >> 32);
    }
    // A low part that happens to be 0xFFFFFFFF is told apart from failure by
    // a last error of 0, as on Windows.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    struct stat info {};
    if (!isValid(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    if (fstat(descriptorOf(file), &info) != 0) {
        failWithErrno();
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    // A file of 4294967295 bytes returns the same low part as INVALID_FILE_SIZE; the last error of
    // 0 marks it as a success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* result) {
    struct stat info {};
    if (!isValid(file) || result == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (fstat(descriptorOf(file), &info) != 0) {
        return failWithErrno();
    }
    *result = BY_HANDLE_FILE_INFORMATION{};
    // Looks at the owner's write bit alone, not at whether the calling process may write.
    result->dwFileAttributes = (info.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    result->ftCreationTime = platform::fileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    result->ftLastAccessTime = platform::fileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    result->ftLastWriteTime = platform::fileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    result->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    result->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    result->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    result->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    // The inode number, split into two halves, identifies the file within its device, so it is
    // meant to be compared together with the volume number above.
    const auto index = static_cast<std::uint64_t>(info.st_ino);
    result->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    result->nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFFu);
    return 1;
}

BOOL CloseHandle(HANDLE file) {
    if (!isValid(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (close(descriptorOf(file)) != 0) {
        return failWithErrno();
    }
    return 1;
}
