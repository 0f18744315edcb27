// Copies an LZ77 match inside the output buffer. The decoders keep
// kMatchSlack bytes past the chunk's end, so that a copy may go eight
// bytes at a time and spill over what it must write.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/win_types.h"

namespace enginelib::wim {

inline constexpr std::size_t kMatchSlack = 16;

// `out` holds at least `length` + kMatchSlack bytes from `to`; `offset`
// (at least 1) does not reach before the buffer's start.
inline void copyMatch(Byte* to, std::size_t offset, std::size_t length) {
    const Byte* from = to - offset;
    if (offset >= 8) {
        for (std::size_t done = 0; done < length; done += 8) {
            std::memcpy(to + done, from + done, 8);
        }
    } else {
        for (std::size_t done = 0; done < length; ++done) {
            to[done] = from[done];
        }
    }
}

}  // namespace enginelib::wim
