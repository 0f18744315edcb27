// One call of liblzma's decoder over a caller's buffers, its status read the
// one way every reader of LZMA data needs it read: a method or memory the
// decoder refuses is unsupported, never damage.
#pragma once

#include <lzma.h>

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::codecs {

enum class LzmaStatus { kProgress, kEnd, kDamaged, kUnsupported };

struct LzmaStep {
    LzmaStatus status = LzmaStatus::kProgress;
    std::size_t consumed = 0;
    std::size_t produced = 0;
};

// Decodes from `input` into `output`; `inputEnded` says no byte follows
// those given. A call that can make no progress reports kProgress with
// nothing consumed or produced, for the caller to tell. Throws
// std::bad_alloc when liblzma runs out of memory.
LzmaStep decodeLzma(lzma_stream& stream, const Byte* input, std::size_t inputSize, Byte* output,
                    std::size_t outputSize, bool inputEnded);

}  // namespace enginelib::codecs
