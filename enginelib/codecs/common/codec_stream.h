// How the engine's own stream codecs (Deflate64, and zip's old methods)
// meet their caller: packed bytes come chunk after chunk from a source,
// decoded bytes go in order to a sink, and damage ends the decoding as a
// status, never as wrong data.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace enginelib::codecs {

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // Points `data` at the next chunk of packed bytes and says its size; 0
    // when there are no more.
    virtual std::size_t next(const Byte*& data) = 0;
};

class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    // Takes the next `size` decoded bytes. False stops the decoding (the
    // output failed).
    virtual bool put(const Byte* data, std::size_t size) = 0;
};

enum class CodecStatus {
    kOk,             // the data ended where it should
    kDataError,      // damaged, cut short, or more data than the limit
    kOutputStopped,  // the sink refused what it was given
};

// Thrown inside a codec where the data cannot go on, and turned into
// kDataError at the codec's entry point: no exception leaves a codec.
struct DataError {};
// Thrown where the sink refused, turned into kOutputStopped likewise.
struct OutputStopped {};

// A codec's entry point: runs `decoder` to its end and turns the exception
// that stopped it, if any, into the status.
template <class Decoder>
CodecStatus runDecoder(Decoder& decoder) {
    try {
        decoder.run();
    } catch (const DataError&) {
        return CodecStatus::kDataError;
    } catch (const OutputStopped&) {
        return CodecStatus::kOutputStopped;
    }
    return CodecStatus::kOk;
}

}  // namespace enginelib::codecs
