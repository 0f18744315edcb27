/*
 * Runs liblzma once over the caller's buffers and turns its result into a status plus the bytes
 * consumed and produced. The coder's state stays in the caller's lzma_stream between calls, while
 * the buffer pointers are set afresh each time.
 */
#include "enginelib/codecs/lzma/lzma_step.h"

#include <new>

namespace enginelib::codecs {

LzmaStep decodeLzma(lzma_stream& stream, const Byte* input, std::size_t inputSize, Byte* output,
                    std::size_t outputSize, bool inputEnded) {
    stream.next_in = input;
    stream.avail_in = inputSize;
    stream.next_out = output;
    stream.avail_out = outputSize;
    const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
    // avail_in and avail_out now hold what was left over, so the differences are what this call
    // moved.
    LzmaStep step{LzmaStatus::kProgress, inputSize - stream.avail_in, outputSize - stream.avail_out};
    switch (result) {
        case LZMA_OK:
        case LZMA_BUF_ERROR:  // no progress possible: the caller sees nothing moved
            break;
        case LZMA_STREAM_END:
            step.status = LzmaStatus::kEnd;
            break;
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        case LZMA_MEMLIMIT_ERROR:
        case LZMA_OPTIONS_ERROR:
            step.status = LzmaStatus::kUnsupported;
            break;
        // Data and format errors land here, as does liblzma's report of wrong use.
        default:
            step.status = LzmaStatus::kDamaged;
            break;
    }
    return step;
}

}  // namespace enginelib::codecs
