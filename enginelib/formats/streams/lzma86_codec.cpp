// Lzma86 streams (LZMA with an optional x86 branch filter, behind a
// 14-byte header) through liblzma's raw decoder. The decoded size the
// header states ends the stream; an end marker there is accepted too.
#include <lzma.h>

#include <algorithm>
#include <new>

#include "enginelib/formats/streams/stream_codec.h"

namespace enginelib::streams {
namespace {

constexpr std::uint64_t kMemoryLimit = UINT64_C(1700) << 20;

lzma_options_lzma lzmaOptions(const Lzma86Header& header) {
    lzma_options_lzma options{};
    options.lc = header.properties % 9;
    options.lp = header.properties / 9 % 5;
    options.pb = header.properties / 45;
    // liblzma sets the whole dictionary aside at once; no match reaches
    // further back than the data decoded, so a stated size caps it (a
    // forged header cannot claim 1.5 GiB for a few bytes).
    options.dict_size = header.dictionarySize;
    if (header.size != Lzma86Header::kUnknownSize) {
        options.dict_size = static_cast<uint32_t>(
            std::min<UInt64>(header.dictionarySize, std::max<UInt64>(header.size, LZMA_DICT_SIZE_MIN)));
    }
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(header.size);
    options.ext_size_high = static_cast<uint32_t>(header.size >> 32);
    return options;
}

class Lzma86Codec final : public StreamCodec {
public:
    explicit Lzma86Codec(const Lzma86Header& header) : m_options(lzmaOptions(header)) {
        const lzma_filter x86{LZMA_FILTER_X86, nullptr};
        const lzma_filter lzma{LZMA_FILTER_LZMA1EXT, &m_options};
        const lzma_filter end{LZMA_VLI_UNKNOWN, nullptr};
        const lzma_filter withX86[] = {x86, lzma, end};
        const lzma_filter alone[] = {lzma, end};
        const lzma_ret started = lzma_raw_decoder(&m_stream, header.x86 ? withX86 : alone);
        if (started == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        m_unsupported = started != LZMA_OK;
        lzma_memlimit_set(&m_stream, kMemoryLimit);
    }
    ~Lzma86Codec() override { lzma_end(&m_stream); }
    Lzma86Codec(const Lzma86Codec&) = delete;
    Lzma86Codec& operator=(const Lzma86Codec&) = delete;

    Step decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize,
                bool inputEnded) override {
        if (m_unsupported) {
            return Step{Status::kUnsupported, 0, 0};
        }
        if (m_headerLeft > 0) {
            const std::size_t skipped = std::min(m_headerLeft, inputSize);
            m_headerLeft -= skipped;
            return Step{Status::kProgress, skipped, 0};
        }
        if (m_finished) {
            return Step{Status::kFrameEnd, inputSize, 0};  // what follows the stated size is not the stream's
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
    lzma_options_lzma m_options;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::size_t m_headerLeft = Lzma86Header::kSize;
    bool m_unsupported = false;
    bool m_finished = false;
};

}  // namespace

std::unique_ptr<StreamCodec> makeLzma86Codec(const Lzma86Header& header) {
    return std::make_unique<Lzma86Codec>(header);
}

}  // namespace enginelib::streams
