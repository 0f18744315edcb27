// The decoder of one compressed stream format (zstd, lz4 frames, lzip,
// Lzma86),
// fed chunk by chunk by the single stream reader. A stream may hold several
// frames or members one after another; the codec goes on from one to the
// next by itself.
#pragma once

#include <cstddef>
#include <memory>

#include "enginelib/formats/streams/stream_probe.h"
#include "platform/win_types.h"

namespace enginelib::streams {

class StreamCodec {
public:
    enum class Status {
        kProgress,     // more input or more room is needed
        kFrameEnd,     // a frame ended here, flushed; another may follow
        kDamaged,      // not this format, or broken
        kChecksum,     // a frame's checksum does not match its data
        kUnsupported,  // a feature the library does not decode (a window too large, ...)
    };
    struct Step {
        Status status = Status::kProgress;
        std::size_t consumed = 0;
        std::size_t produced = 0;
    };

    virtual ~StreamCodec() = default;

    // `inputEnded`: no byte follows those given (some codecs must know to
    // finish). Throws std::bad_alloc when the library runs out of memory.
    virtual Step decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize,
                        bool inputEnded) = 0;
};

std::unique_ptr<StreamCodec> makeZstdCodec();
std::unique_ptr<StreamCodec> makeLz4Codec();
std::unique_ptr<StreamCodec> makeLzipCodec();
std::unique_ptr<StreamCodec> makeLzma86Codec(const Lzma86Header& header);

}  // namespace enginelib::streams
