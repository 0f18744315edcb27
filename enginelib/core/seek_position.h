// Where a Seek lands on a stream of its own making (a view of part of
// another stream, a virtual disk), with the contract's results.
#pragma once

#include "platform/win_types.h"

namespace enginelib {

// The position `offset` bytes from `origin` (the start, `current` or
// `size`): S_OK and `position` set, a negative-seek failure before the
// start, STG_E_INVALIDFUNCTION for an unknown origin or past 2^64. Unsigned
// arithmetic: no offset, however large, can overflow.
HRESULT seekPosition(UInt64 current, UInt64 size, Int64 offset, UInt32 origin, UInt64& position);

}  // namespace enginelib
