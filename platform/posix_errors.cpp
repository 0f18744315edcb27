/*
 * Folds errno values into a few Windows error numbers. Several causes share one number, so the
 * original cannot be recovered, and a value without its own case becomes ERROR_INVALID_PARAMETER.
 */
#include "platform/posix_errors.h"

#include <cerrno>

namespace platform {

DWORD windowsErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace platform
