/*
 * Converts a Unix time to a FILETIME, or to no value when it is out of range.
 */
#include "enginelib/core/item.h"

#include "platform/file_search.h"

namespace enginelib {

std::optional<FILETIME> fileTimeFrom(Int64 seconds, long nanoseconds) {
    constexpr Int64 kFirstSecond = -11644473600LL;  // 1601-01-01
    // Keeps the 100 ns ticks since 1601 near 9.12e18, below the signed 64-bit limit.
    constexpr Int64 kLastSecond = 900000000000LL;   // far beyond any real date
    if (seconds < kFirstSecond || seconds > kLastSecond || nanoseconds < 0 || nanoseconds >= 1000000000L) {
        return std::nullopt;
    }
    return platform::fileTimeFromUnix(seconds, nanoseconds);
}

}  // namespace enginelib
