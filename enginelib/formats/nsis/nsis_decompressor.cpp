/*
 * Puts raw deflate and LZMA behind the pull interface and chooses the decoder for a method. Both
 * decoders take what they need from the shared InputWindow, consume exactly what a step used, and
 * loop until a step yields bytes or the stream stops. They return as soon as they have some
 * output, so a short count with kOk is normal, and readExactly repeats the call to fill a buffer.
 * LzmaDecoder sets itself up on the first read, since its properties come from the same input.
 */
#include "enginelib/formats/nsis/nsis_decompressor.h"

#include <lzma.h>

#include <algorithm>
#include <new>

#include "enginelib/codecs/lzma/lzma_step.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/inflater.h"
#include "enginelib/formats/nsis/nsis_bzip2.h"

namespace enginelib::nsis {
namespace {

// Installers use dictionaries of a few MiB; a forged size is not given
// more than this.
constexpr UInt32 kMaxDictionary = 128u << 20;

// Through zlib, which keeps its own window: callers read a stream in
// pieces of every size into buffers of their own (a four-byte length, then
// a file's data), and igzip, which takes the output buffer for the window,
// read outside the buffers on a damaged stream so read.
class DeflateDecoder final : public Decompressor {
public:
    explicit DeflateDecoder(InputWindow& input) : m_input(input), m_inflater(makeInflater(InflaterKind::kZlib)) {}

    DecodeStatus read(Byte* out, std::size_t size, std::size_t& got) override {
        got = 0;
        // A step may take input and produce nothing, so the loop goes on until there is output.
        // When the last step brings both bytes and the end, the bytes go out with kOk and the next
        // call answers kEnd.
        while (got == 0 && size > 0) {
            if (m_ended) {
                return DecodeStatus::kEnd;
            }
            const std::size_t available = m_input.available();
            // An empty window means either a failed stream or the end of the data. Only the
            // failure leaves here, with kOk and no bytes; the caller then looks at failure() for
            // the reason.
            if (available == 0 && m_input.failure() != S_OK) {
                return DecodeStatus::kOk;
            }
            const InflateStep step = m_inflater->inflate(m_input.data(), available, out, size);
            m_input.consume(step.consumed);
            got = step.produced;
            if (step.status == InflateStatus::kEnd) {
                m_ended = true;
            } else if (step.status == InflateStatus::kDamaged) {
                // Bytes decoded before the damage are handed over first, so the caller can keep
                // them.
                return got > 0 ? DecodeStatus::kOk : DecodeStatus::kDamaged;
            }
        }
        return DecodeStatus::kOk;
    }

private:
    InputWindow& m_input;
    std::unique_ptr<Inflater> m_inflater;
    bool m_ended = false;
};

struct LzmaStreamEnd {
    void operator()(lzma_stream* stream) const {
        // lzma_end frees what liblzma allocated inside the stream but not the struct itself, hence
        // the delete.
        lzma_end(stream);
        delete stream;
    }
};

// Five bytes of properties (lc/lp/pb, then the dictionary size), then raw
// LZMA up to its end marker.
class LzmaDecoder final : public Decompressor {
public:
    explicit LzmaDecoder(InputWindow& input) : m_input(input) {}

    DecodeStatus read(Byte* out, std::size_t size, std::size_t& got) override {
        got = 0;
        if (!m_stream) {
            const DecodeStatus started = start();
            if (started != DecodeStatus::kOk) {
                return started;
            }
            if (!m_stream) {
                return DecodeStatus::kOk;  // the input failed
            }
        }
        while (got == 0 && size > 0) {
            if (m_ended) {
                return DecodeStatus::kEnd;
            }
            const std::size_t available = m_input.available();
            if (available == 0 && m_input.failure() != S_OK) {
                return DecodeStatus::kOk;
            }
            const codecs::LzmaStep step =
                codecs::decodeLzma(*m_stream, m_input.data(), available, out, size, available == 0);
            m_input.consume(step.consumed);
            got = step.produced;
            switch (step.status) {
                case codecs::LzmaStatus::kEnd: m_ended = true; break;
                case codecs::LzmaStatus::kDamaged: return got > 0 ? DecodeStatus::kOk : DecodeStatus::kDamaged;
                case codecs::LzmaStatus::kUnsupported:
                    return got > 0 ? DecodeStatus::kOk : DecodeStatus::kUnsupported;
                case codecs::LzmaStatus::kProgress:
                    // A step that neither takes nor gives anything would repeat forever, so it has
                    // to end the loop.
                    if (got == 0 && step.consumed == 0) {
                        // The builder ends every stream with the end
                        // marker: data that stops before it was cut short.
                        return DecodeStatus::kDamaged;
                    }
                    break;
            }
        }
        return DecodeStatus::kOk;
    }

private:
    // Sets m_stream only on full success. A kOk that leaves it null means the input failed while
    // the properties were being read, and read tests for exactly that; running out of data without
    // a failure is damage.
    DecodeStatus start() {
        Byte properties[5];
        for (Byte& byte : properties) {
            if (m_input.available() == 0) {
                return m_input.failure() != S_OK ? DecodeStatus::kOk : DecodeStatus::kDamaged;
            }
            byte = *m_input.data();
            m_input.consume(1);
        }
        lzma_options_lzma options{};
        // The filter holds a pointer to options, so the values filled in below are the ones
        // lzma_raw_decoder sees.
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        const UInt32 mode = properties[0];
        if (mode >= 9 * 5 * 5) {
            return DecodeStatus::kDamaged;
        }
        // The preset gives the remaining fields valid values, so it must come before the stream's
        // own settings, which it would otherwise overwrite. It returns nonzero on failure.
        if (lzma_lzma_preset(&options, 0) != 0) {
            return DecodeStatus::kUnsupported;
        }
        // The byte packs (pb * 5 + lp) * 9 + lc, so 93 gives lc 3, lp 0 and pb 2. The largest
        // valid value is 224, which the check above enforces.
        options.lc = mode % 9;
        options.lp = (mode / 9) % 5;
        options.pb = mode / 45;
        // A size below liblzma's minimum, zero included, is raised to it, and a header asking for
        // 1 GiB gets 128 MiB.
        options.dict_size = std::clamp<UInt32>(le32(properties + 1), LZMA_DICT_SIZE_MIN, kMaxDictionary);
        // LZMA itself allows larger sums, but liblzma does not decode them, so this is unsupported
        // and not damaged.
        if (options.lc + options.lp > LZMA_LCLP_MAX) {
            return DecodeStatus::kUnsupported;
        }
        std::unique_ptr<lzma_stream, LzmaStreamEnd> stream(new lzma_stream(LZMA_STREAM_INIT));
        const lzma_ret status = lzma_raw_decoder(stream.get(), filters);
        // Lack of memory is thrown, as the interface promises, so that it is not mistaken for an
        // unsupported stream.
        if (status == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status != LZMA_OK) {
            return DecodeStatus::kUnsupported;
        }
        m_stream = std::move(stream);
        return DecodeStatus::kOk;
    }

    InputWindow& m_input;
    std::unique_ptr<lzma_stream, LzmaStreamEnd> m_stream;
    bool m_ended = false;
};

}  // namespace

// The decoder keeps a reference to the input, which must outlive it. LZMA is built after the
// switch, so every path returns a decoder.
std::unique_ptr<Decompressor> makeDecompressor(Method method, InputWindow& input) {
    switch (method) {
        case Method::kDeflate: return std::make_unique<DeflateDecoder>(input);
        case Method::kBzip2: return std::make_unique<Bzip2Decoder>(input);
        case Method::kLzma: break;
    }
    return std::make_unique<LzmaDecoder>(input);
}

// A request for 4 bytes may be met by steps of 3 and 1. Once they are filled it returns without
// asking again, so an end right after them shows only on the next read. Because kOk can also mean
// a failed input, callers must compare got with size.
DecodeStatus readExactly(Decompressor& decompressor, Byte* out, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        std::size_t step = 0;
        const DecodeStatus status = decompressor.read(out + got, size - got, step);
        got += step;
        if (status != DecodeStatus::kOk) {
            return status;
        }
        if (step == 0) {
            return DecodeStatus::kOk;  // the input failed
        }
    }
    return DecodeStatus::kOk;
}

}  // namespace enginelib::nsis
