// What a native failure says, as the text of the cause of the Python
// exception it becomes.
#pragma once

#include <exception>
#include <string>

namespace tobrix {

// The archive layer's message with its status code ("CRC Failed (status
// 0x80004005)"), followed, where the code alone does not tell why, by what
// the engine answered (an open it refused, a format it does not read); or
// the standard library's text.
std::string failureReason(const std::exception_ptr& failure);

}  // namespace tobrix
