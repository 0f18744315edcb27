// The SVR4 cpio format "with CRC" (magic 070702) states in each header the
// sum of its data's bytes; libarchive reads the format but checks nothing,
// so a damaged byte came back as the item, whole.
#pragma once

#include "enginelib/libarchive/profiles.h"

namespace enginelib {

// A DataCheckFactory: the sum stated by an SVR4 "with CRC" header.
HRESULT cpioDataCheck(BoundedReader& stream, UInt64 headerOffset, std::optional<UInt64> listedSize,
                      std::unique_ptr<DataCheck>& check);

}  // namespace enginelib
