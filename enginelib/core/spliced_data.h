// An item whose data is pieces of the archive put together, each behind a
// few bytes of its own (a start code, a frame header): an elementary stream
// gathered from a container's packets, an image rejoined from its parts.
#pragma once

#include <array>
#include <vector>

#include "enginelib/core/format_reader.h"

namespace enginelib {

struct Splice {
    static constexpr std::size_t kMaxPrefix = 8;

    // Written first: at most kMaxPrefix bytes.
    std::array<Byte, kMaxPrefix> prefix{};
    Byte prefixSize = 0;
    // Then `length` bytes of the archive at `offset`.
    UInt64 offset = 0;
    UInt64 length = 0;

    static Splice range(UInt64 offset, UInt64 length) {
        Splice splice;
        splice.offset = offset;
        splice.length = length;
        return splice;
    }
};

// The size of what the splices give.
UInt64 splicedSize(const std::vector<Splice>& splices);

// Writes every splice in order (`out` null: reads only). A range outside
// the stream fails with kDataError; stream and output failures end the call.
ItemOutcome writeSplices(IInStream& input, UInt64 inputSize, const std::vector<Splice>& splices,
                         ISequentialOutStream* out);

}  // namespace enginelib
