// Direct access to the plain members of a zip (stored or deflated, not
// encrypted, sizes in the local header), checked against what libarchive
// listed: the engine then reaches any member without reading those before.
#pragma once

#include "enginelib/libarchive/direct_reader.h"

namespace enginelib {

std::unique_ptr<DirectReader> makeZipDirectReader(IInStream& stream, UInt64 streamSize,
                                                  const std::vector<Item>& items);

}  // namespace enginelib
