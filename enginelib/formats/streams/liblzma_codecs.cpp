// The streams liblzma decodes: lzip (its lzip decoder, every member, each
// checked against its CRC-32 and stated sizes) and Lzma86 (its raw decoder:
// LZMA with the x86 branch filter where the header asks for it, ended by
// the decoded size the header states, an end marker there accepted too).
#include <lzma.h>

#include <algorithm>
#include <new>

#include "enginelib/codecs/lzma/lzma_step.h"
#include "enginelib/formats/streams/stream_codec.h"

namespace enginelib::streams {
namespace {

using codecs::LzmaStatus;

// lzip dictionaries go up to 512 MiB; the decoder needs a little more.
constexpr std::uint64_t kLzipMemoryLimit = UINT64_C(600) << 20;
constexpr std::uint64_t kLzma86MemoryLimit = UINT64_C(1700) << 20;

// A liblzma decoder after `headerSize` bytes that are not its own. Once it
// ends, what follows is not the stream's: lzip(1) ignores bytes after the
// last member that cannot start one, and an Lzma86 stream ends at its size.
class LiblzmaCodec : public StreamCodec {
public:
    ~LiblzmaCodec() override { lzma_end(&m_stream); }
    LiblzmaCodec(const LiblzmaCodec&) = delete;
    LiblzmaCodec& operator=(const LiblzmaCodec&) = delete;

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
            return Step{Status::kFrameEnd, inputSize, 0};
        }
        const codecs::LzmaStep step = codecs::decodeLzma(m_stream, input, inputSize, output, outputSize, inputEnded);
        m_finished = step.status == LzmaStatus::kEnd;
        return Step{statusOf(step.status), step.consumed, step.produced};
    }

protected:
    explicit LiblzmaCodec(std::size_t headerSize) : m_headerLeft(headerSize) {}

    // Takes the result of the decoder's set-up.
    void started(lzma_ret result, std::uint64_t memoryLimit) {
        if (result == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        m_unsupported = result != LZMA_OK;
        lzma_memlimit_set(&m_stream, memoryLimit);
    }

    lzma_stream m_stream = LZMA_STREAM_INIT;

private:
    static Status statusOf(LzmaStatus status) {
        switch (status) {
            case LzmaStatus::kEnd:
                return Status::kFrameEnd;
            case LzmaStatus::kUnsupported:
                return Status::kUnsupported;
            case LzmaStatus::kDamaged:
                return Status::kDamaged;
            default:
                return Status::kProgress;
        }
    }

    std::size_t m_headerLeft;
    bool m_unsupported = false;
    bool m_finished = false;
};

class LzipCodec final : public LiblzmaCodec {
public:
    LzipCodec() : LiblzmaCodec(0) {
        started(lzma_lzip_decoder(&m_stream, kLzipMemoryLimit, LZMA_CONCATENATED), kLzipMemoryLimit);
    }
};

lzma_options_lzma lzma86Options(const Lzma86Header& header) {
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

class Lzma86Codec final : public LiblzmaCodec {
public:
    explicit Lzma86Codec(const Lzma86Header& header)
        : LiblzmaCodec(Lzma86Header::kSize), m_options(lzma86Options(header)) {
        const lzma_filter x86{LZMA_FILTER_X86, nullptr};
        const lzma_filter lzma{LZMA_FILTER_LZMA1EXT, &m_options};
        const lzma_filter end{LZMA_VLI_UNKNOWN, nullptr};
        const lzma_filter withX86[] = {x86, lzma, end};
        const lzma_filter alone[] = {lzma, end};
        started(lzma_raw_decoder(&m_stream, header.x86 ? withX86 : alone), kLzma86MemoryLimit);
    }

private:
    lzma_options_lzma m_options;
};

}  // namespace

std::unique_ptr<StreamCodec> makeLzipCodec() { return std::make_unique<LzipCodec>(); }

std::unique_ptr<StreamCodec> makeLzma86Codec(const Lzma86Header& header) {
    return std::make_unique<Lzma86Codec>(header);
}

}  // namespace enginelib::streams
