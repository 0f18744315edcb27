// Flash video files (Flv): one item per elementary stream (flv_streams.h
// names them and says in what form each comes out).
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeFlvReader();

}  // namespace enginelib
