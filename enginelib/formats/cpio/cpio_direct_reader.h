// Reaches the members of an SVR4 cpio archive (magic 070701, and 070702
// with its byte sums) straight from their offsets, so that the earlier,
// empty names of a hard-linked file and items asked in any order do not
// send libarchive back to the start of the archive.
#pragma once

#include <memory>
#include <vector>

#include "enginelib/core/direct_reader.h"

namespace enginelib {

// A DirectReaderFactory: null unless the headers walked from the start
// name the same items, in the same order, as libarchive listed.
std::unique_ptr<DirectReader> makeCpioDirectReader(IInStream& stream, UInt64 streamSize,
                                                   const std::vector<Item>& items);

}  // namespace enginelib
