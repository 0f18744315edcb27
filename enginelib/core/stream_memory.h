// The bytes of an input stream that lies wholly in memory, for decoders
// that can read them in place rather than copy them out through Read.
#pragma once

#include <optional>

#include "engine/interfaces.h"

namespace enginelib {

struct StreamMemory {
    const Byte* data;
    UInt64 size;
};

// The stream's whole content when it shows it (IInStreamMemory), else
// nothing. Valid while the stream lives.
std::optional<StreamMemory> streamMemory(IInStream& stream);

}  // namespace enginelib
