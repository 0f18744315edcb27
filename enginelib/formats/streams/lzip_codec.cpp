// lzip through liblzma's lzip decoder, every member of the stream, each
// checked against its CRC-32 and its stated sizes.
#include <lzma.h>

#include <new>

#include "enginelib/formats/streams/stream_codec.h"

namespace enginelib::streams {
namespace {

// lzip dictionaries go up to 512 MiB; the decoder needs a little more.
constexpr std::uint64_t kMemoryLimit = UINT64_C(600) << 20;

class LzipCodec final : public StreamCodec {
public:
    LzipCodec() {
        if (lzma_lzip_decoder(&m_stream, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
            throw std::bad_alloc();
        }
    }
    ~LzipCodec() override { lzma_end(&m_stream); }
    LzipCodec(const LzipCodec&) = delete;
    LzipCodec& operator=(const LzipCodec&) = delete;

    Step decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize,
                bool inputEnded) override {
        if (m_finished) {
            // Bytes after the last member that cannot start one are not part
            // of the stream, as lzip(1) reads it.
            return Step{Status::kFrameEnd, inputSize, 0};
        }
        m_stream.next_in = input;
        m_stream.avail_in = inputSize;
        m_stream.next_out = output;
        m_stream.avail_out = outputSize;
        const lzma_ret result = lzma_code(&m_stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        Step step{Status::kProgress, inputSize - m_stream.avail_in, outputSize - m_stream.avail_out};
        switch (result) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                step.status = Status::kFrameEnd;
                m_finished = true;
                break;
            case LZMA_MEMLIMIT_ERROR:
            case LZMA_OPTIONS_ERROR:
                step.status = Status::kUnsupported;
                break;
            case LZMA_MEM_ERROR:
                throw std::bad_alloc();
            default:
                step.status = Status::kDamaged;
                break;
        }
        return step;
    }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_finished = false;
};

}  // namespace

std::unique_ptr<StreamCodec> makeLzipCodec() { return std::make_unique<LzipCodec>(); }

}  // namespace enginelib::streams
