/*
 * Runs zlib over raw deflate data one step at a time, keeping a CRC-32 of the output since the
 * last restart. The caller passes buffers to each decode and moves on by the consumed and produced
 * counts.
 */
#include "enginelib/core/zlib_inflater.h"

#include <algorithm>
#include <limits>
#include <new>

namespace enginelib {
namespace {

// zlib counts in uInt, so a larger buffer is offered only in part and the caller passes the rest
// in a later step.
uInt clampedSize(std::size_t size) {
    return static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
}

}  // namespace

ZlibInflater::ZlibInflater() {
    // With a matching zlib only memory can fail here.
    if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
        throw std::bad_alloc();
    }
}

ZlibInflater::~ZlibInflater() { inflateEnd(&m_stream); }

void ZlibInflater::restart() {
    // Resets the decoder but keeps its memory, so one object can serve many streams.
    inflateReset(&m_stream);
    m_crc = crc32(0, nullptr, 0);
}

InflateStep ZlibInflater::decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) {
    m_stream.next_in = const_cast<Byte*>(input);  // zlib does not write through it
    m_stream.avail_in = clampedSize(inputSize);
    m_stream.next_out = output;
    m_stream.avail_out = clampedSize(outputSize);
    const uInt inputGiven = m_stream.avail_in;
    const uInt outputGiven = m_stream.avail_out;
    const int status = ::inflate(&m_stream, Z_NO_FLUSH);
    if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    InflateStep step;
    step.consumed = inputGiven - m_stream.avail_in;
    step.produced = outputGiven - m_stream.avail_out;
    // Covers only the bytes this step produced, not the whole buffer.
    m_crc = crc32(m_crc, output, static_cast<uInt>(step.produced));
    // Z_BUF_ERROR is only a step without progress, which `inflate` judges.
    if (status == Z_STREAM_END) {
        // Input beyond the stream's end stays unconsumed and is left to the caller.
        step.status = InflateStatus::kEnd;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
        step.status = InflateStatus::kDamaged;
    }
    return step;
}

}  // namespace enginelib
