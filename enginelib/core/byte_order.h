// Fixed-width integers as archive headers store them, read from bytes
// that the caller has checked are there.
#pragma once

#include "platform/win_types.h"

namespace enginelib {

inline UInt16 le16(const Byte* p) { return static_cast<UInt16>(p[0] | p[1] << 8); }

inline UInt32 le32(const Byte* p) {
    return static_cast<UInt32>(p[0]) | static_cast<UInt32>(p[1]) << 8 | static_cast<UInt32>(p[2]) << 16 |
           static_cast<UInt32>(p[3]) << 24;
}

inline UInt64 le64(const Byte* p) { return le32(p) | static_cast<UInt64>(le32(p + 4)) << 32; }

// A big-endian unsigned integer of `count` bytes (at most 8).
inline UInt64 bigEndian(const Byte* p, int count) {
    UInt64 value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

inline UInt32 be32(const Byte* p) { return static_cast<UInt32>(bigEndian(p, 4)); }

inline UInt64 be64(const Byte* p) { return bigEndian(p, 8); }

}  // namespace enginelib
