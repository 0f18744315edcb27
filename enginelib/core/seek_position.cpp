/*
 * Works out a seek target from its origin and a signed offset, and writes `position` only on
 * success, so a failed seek leaves the caller's position alone.
 */
#include "enginelib/core/seek_position.h"

#include "engine/interfaces.h"

namespace enginelib {

HRESULT seekPosition(UInt64 current, UInt64 size, Int64 offset, UInt32 origin, UInt64& position) {
    UInt64 base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = current;
            break;
        case STREAM_SEEK_END:
            base = size;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // Negating as unsigned also works for the lowest Int64, giving 2^63. With size 100, -30 from
    // the end gives 70.
    const UInt64 distance = offset < 0 ? 0 - static_cast<UInt64>(offset) : static_cast<UInt64>(offset);
    if (offset < 0 ? distance > base : distance > ~UInt64{0} - base) {
        return offset < 0 ? HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK) : STG_E_INVALIDFUNCTION;
    }
    position = offset < 0 ? base - distance : base + distance;
    return S_OK;
}

}  // namespace enginelib
