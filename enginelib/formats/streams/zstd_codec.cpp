// zstd through libzstd, which skips skippable frames and checks each
// frame's content checksum (XXH64) where the frame has one.
#include <zstd.h>
#include <zstd_errors.h>

#include <new>

#include "enginelib/formats/streams/stream_codec.h"

namespace enginelib::streams {
namespace {

struct ContextDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

StreamCodec::Status statusOf(std::size_t error) {
    switch (ZSTD_getErrorCode(error)) {
        case ZSTD_error_checksum_wrong:
            return StreamCodec::Status::kChecksum;
        // Frames this build was not asked to decode: a window beyond the
        // default limit (the memory a hostile header could claim), a
        // dictionary that is not in the stream.
        case ZSTD_error_frameParameter_windowTooLarge:
        case ZSTD_error_frameParameter_unsupported:
        case ZSTD_error_dictionary_wrong:
            return StreamCodec::Status::kUnsupported;
        case ZSTD_error_memory_allocation:
            throw std::bad_alloc();
        default:
            return StreamCodec::Status::kDamaged;
    }
}

class ZstdCodec final : public StreamCodec {
public:
    ZstdCodec() : m_context(ZSTD_createDCtx()) {
        if (!m_context) {
            throw std::bad_alloc();
        }
    }

    Step decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize, bool) override {
        ZSTD_inBuffer in{input, inputSize, 0};
        ZSTD_outBuffer out{output, outputSize, 0};
        const std::size_t hint = ZSTD_decompressStream(m_context.get(), &out, &in);
        Step step{Status::kProgress, in.pos, out.pos};
        if (ZSTD_isError(hint)) {
            step.status = statusOf(hint);
        } else if (hint == 0) {
            step.status = Status::kFrameEnd;
        }
        return step;
    }

private:
    std::unique_ptr<ZSTD_DCtx, ContextDeleter> m_context;
};

}  // namespace

std::unique_ptr<StreamCodec> makeZstdCodec() { return std::make_unique<ZstdCodec>(); }

}  // namespace enginelib::streams
