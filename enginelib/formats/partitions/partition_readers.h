// The readers of the three partition tables: each lists a disk image's
// partitions as items "<index>.<name>" whose data is the partition's bytes.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib::partitions {

std::unique_ptr<FormatReader> makeMbrReader();
std::unique_ptr<FormatReader> makeGptReader();
std::unique_ptr<FormatReader> makeApmReader();

}  // namespace enginelib::partitions
