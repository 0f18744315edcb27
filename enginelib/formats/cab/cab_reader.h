// Cabinets (.cab) read through libmspack: MSZIP, Quantum, LZX and stored
// folders, reserve fields, and cabinets that begin after other data. Every
// data block's checksum is checked.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeCabReader();

}  // namespace enginelib
