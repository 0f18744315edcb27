// LZ4 frames through liblz4's frame decoder, which skips skippable frames
// and checks block and content checksums where the frame has them.
#define LZ4F_STATIC_LINKING_ONLY  // LZ4F_getErrorCode, to tell a checksum from damage
#include <lz4frame.h>

#include <new>

#include "enginelib/formats/streams/stream_codec.h"

namespace enginelib::streams {
namespace {

struct ContextDeleter {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

StreamCodec::Status statusOf(std::size_t error) {
    switch (LZ4F_getErrorCode(error)) {
        case LZ4F_ERROR_contentChecksum_invalid:
        case LZ4F_ERROR_blockChecksum_invalid:
            return StreamCodec::Status::kChecksum;
        case LZ4F_ERROR_allocation_failed:
            throw std::bad_alloc();
        default:
            return StreamCodec::Status::kDamaged;
    }
}

class Lz4Codec final : public StreamCodec {
public:
    Lz4Codec() {
        LZ4F_dctx* context = nullptr;
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
            throw std::bad_alloc();
        }
        m_context.reset(context);
    }

    Step decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize, bool) override {
        std::size_t produced = outputSize;
        std::size_t consumed = inputSize;
        const std::size_t hint = LZ4F_decompress(m_context.get(), output, &produced, input, &consumed, nullptr);
        Step step{Status::kProgress, consumed, produced};
        if (LZ4F_isError(hint)) {
            step.status = statusOf(hint);
        } else if (hint == 0) {
            step.status = Status::kFrameEnd;  // the context is ready for the next frame
        }
        return step;
    }

private:
    std::unique_ptr<LZ4F_dctx, ContextDeleter> m_context;
};

}  // namespace

std::unique_ptr<StreamCodec> makeLz4Codec() { return std::make_unique<Lz4Codec>(); }

}  // namespace enginelib::streams
