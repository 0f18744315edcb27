// Maps POSIX errno values to the Windows error numbers the stand-ins report.
#pragma once

#include "platform/win_types.h"

namespace platform {

DWORD windowsErrorFromErrno(int error);

}  // namespace platform
