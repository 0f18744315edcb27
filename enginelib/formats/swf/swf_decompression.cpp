/*
 * Decodes one compressed range of a stream and reports whether it gave exactly the promised number
 * of bytes. Both public functions build a codec object and hand decodeRange a lambda around its
 * step method. decodeRange owns the buffers and the loop: it refills the input, asks for output
 * room, runs one step, commits what was produced and then judges the status. The codecs keep their
 * stream state between steps and know nothing of the range or of the output.
 */
#include "enginelib/formats/swf/swf_decompression.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "enginelib/codecs/lzma/lzma_step.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/decoded_output.h"

namespace enginelib::swf {
namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 18;
// The dictionary a ZWS header may ask for is capped like any LZMA stream's.
constexpr std::uint64_t kLzmaMemoryLimit = UINT64_C(1700) << 20;

// kProgress covers a step that did nothing as well; decodeRange tells a stall from real progress
// by the byte counts.
enum class CodecStatus { kProgress, kEnd, kDamaged, kUnsupported };

struct CodecStep {
    CodecStatus status = CodecStatus::kProgress;
    std::size_t consumed = 0;
    std::size_t produced = 0;
};

using Codec = std::function<CodecStep(const Byte* input, std::size_t inputSize, Byte* output,
                                      std::size_t outputSize, bool inputEnded)>;

// Feeds `codec` the range a chunk at a time; good when it ends having
// produced exactly the decoded length.
ItemOutcome decodeRange(IInStream& input, UInt64 inputSize, const CompressedRange& range,
                        ISequentialOutStream* out, const Codec& codec) {
    // Compares by subtraction, since offset + length could overflow.
    if (range.offset > inputSize || range.length > inputSize - range.offset) {
        return ItemOutcome::of(engine::kUnexpectedEnd);
    }
    BoundedReader reader(input, inputSize);
    // The extra byte keeps data() a real pointer when the range is empty.
    std::vector<Byte> inputBuffer(static_cast<std::size_t>(std::min<UInt64>(range.length, kChunkSize)) + 1);
    std::vector<Byte> outputBuffer(kChunkSize);
    DecodedOutput output(out);
    UInt64 read = 0;
    std::size_t available = 0;
    const Byte* next = inputBuffer.data();
    for (;;) {
        // Refills only once the last chunk is used up, so unread input is never overwritten and
        // `next` can restart at the front of the buffer.
        if (available == 0 && read < range.length) {
            const auto wanted = static_cast<std::size_t>(std::min<UInt64>(range.length - read, kChunkSize));
            if (const HRESULT status = reader.readAt(range.offset + read, inputBuffer.data(), wanted);
                status != S_OK) {
                // S_FALSE is not a failure of the stream, so it is reported as bad data alone; a
                // real failure code is passed along with it.
                return ItemOutcome::of(engine::kDataError, status == S_FALSE ? S_OK : status);
            }
            read += wanted;
            available = wanted;
            next = inputBuffer.data();
        }
        // True as soon as the last chunk is loaded, even while bytes of it still wait in the
        // buffer.
        const bool inputEnded = read == range.length;
        const UInt64 left = range.decodedLength - output.count();
        // Past the stated length only a step that produces nothing is due.
        const DecodedOutput::Room room =
            left == 0 ? output.bufferRoom(outputBuffer.data(), outputBuffer.size())
                      : output.room(static_cast<std::size_t>(std::min<UInt64>(left, kChunkSize)),
                                    outputBuffer.data(), outputBuffer.size());
        if (room.data == nullptr) {
            return ItemOutcome::of(engine::kDataError, output.failure());
        }
        const CodecStep step = codec(next, available, room.data, room.size, inputEnded);
        next += step.consumed;
        available -= step.consumed;
        // Checked before the commit, so surplus bytes are not committed. With `left` at 0 the
        // codec still gets room, which lets it reach its end mark or show that it has more data
        // than stated.
        if (step.produced > left) {
            return ItemOutcome::of(engine::kDataError);  // longer than stated
        }
        if (!output.commit(step.produced)) {
            return ItemOutcome::of(engine::kDataError, output.failure());
        }
        switch (step.status) {
            case CodecStatus::kEnd:
                // A stream that ends early is damaged too: 90 bytes out of a stated 100 fail.
                return ItemOutcome::of(output.count() == range.decodedLength ? engine::kOK : engine::kDataError);
            case CodecStatus::kUnsupported:
                return ItemOutcome::of(engine::kUnsupportedMethod);
            case CodecStatus::kDamaged:
                return ItemOutcome::of(engine::kDataError);
            case CodecStatus::kProgress:
                // With no input left and none to come, a step that does nothing means the stream
                // was cut short.
                if (step.consumed == 0 && step.produced == 0 && inputEnded && available == 0) {
                    return ItemOutcome::of(engine::kUnexpectedEnd);  // the data ended inside the stream
                }
                // The codec had both input and room and used neither. The next step would be the
                // same, so without this the loop would not end.
                if (step.consumed == 0 && step.produced == 0 && room.size > 0 && available > 0) {
                    return ItemOutcome::of(engine::kDataError);  // it can never move on
                }
                break;
        }
    }
}

class ZlibStream {
public:
    ZlibStream() {
        if (inflateInit(&m_stream) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~ZlibStream() { inflateEnd(&m_stream); }
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    // The casts to uInt rely on small sizes; decodeRange passes at most one chunk of input, 256
    // KiB.
    CodecStep step(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) {
        m_stream.next_in = const_cast<Byte*>(input);
        m_stream.avail_in = static_cast<uInt>(inputSize);
        m_stream.next_out = output;
        m_stream.avail_out = static_cast<uInt>(outputSize);
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        // zlib leaves the unused amounts in avail_in and avail_out: 1000 bytes given with 300 left
        // means 700 consumed.
        CodecStep step{CodecStatus::kProgress, inputSize - m_stream.avail_in, outputSize - m_stream.avail_out};
        if (result == Z_STREAM_END) {
            step.status = CodecStatus::kEnd;
        } else if (result == Z_MEM_ERROR) {
            // Running out of memory says nothing about the data, so it is thrown and not reported
            // as damage.
            throw std::bad_alloc();
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            // Z_BUF_ERROR just means that no progress was possible this time, which decodeRange
            // handles. Other codes end the item, Z_NEED_DICT among them, as no preset dictionary
            // is supplied.
            step.status = CodecStatus::kDamaged;
        }
        return step;
    }

private:
    z_stream m_stream{};
};

class LzmaStream {
public:
    LzmaStream(const Byte (&properties)[5], UInt64 decodedLength) {
        // The first byte packs three numbers as (pb * 5 + lp) * 9 + lc, so valid values end at
        // 224. For example 93 gives lc 3, lp 0 and pb 2.
        if (properties[0] >= 9 * 5 * 5) {
            m_unsupported = true;
            return;
        }
        m_options.lc = properties[0] % 9;
        m_options.lp = properties[0] / 9 % 5;
        m_options.pb = properties[0] / 45;
        // A dictionary larger than the data is never used, and liblzma
        // allocates it whole at once.
        const UInt64 dictionary = std::min<UInt64>(le32(properties + 1), decodedLength);
        // Tested after the cap by decoded length, so a huge stated dictionary does not by itself
        // rule out a small file.
        if (dictionary > kLzmaMemoryLimit) {
            m_unsupported = true;
            return;
        }
        m_options.dict_size = std::max<uint32_t>(static_cast<uint32_t>(dictionary), LZMA_DICT_SIZE_MIN);
        // Raw LZMA carries no length of its own, so the decoder is told where to stop, in two
        // 32-bit halves. The flag also lets an end marker follow.
        m_options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        m_options.ext_size_low = static_cast<uint32_t>(decodedLength);
        m_options.ext_size_high = static_cast<uint32_t>(decodedLength >> 32);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &m_options}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret started = lzma_raw_decoder(&m_stream, filters);
        if (started == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        }
        // liblzma refuses some property sets that pass the test above, such as lc + lp over 4. A
        // constructor has no result to return, so the flag is kept and the first step reports it.
        m_unsupported = started != LZMA_OK;
        lzma_memlimit_set(&m_stream, kLzmaMemoryLimit);
    }
    ~LzmaStream() { lzma_end(&m_stream); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    CodecStep step(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize,
                   bool inputEnded) {
        if (m_unsupported) {
            return CodecStep{CodecStatus::kUnsupported, 0, 0};
        }
        const codecs::LzmaStep step = codecs::decodeLzma(m_stream, input, inputSize, output, outputSize, inputEnded);
        return CodecStep{statusOf(step.status), step.consumed, step.produced};
    }

private:
    static CodecStatus statusOf(codecs::LzmaStatus status) {
        switch (status) {
            case codecs::LzmaStatus::kEnd:
                return CodecStatus::kEnd;
            case codecs::LzmaStatus::kUnsupported:
                return CodecStatus::kUnsupported;
            case codecs::LzmaStatus::kDamaged:
                return CodecStatus::kDamaged;
            // Statuses not named above count as progress; if nothing moved, the stall checks in
            // decodeRange end the loop.
            default:
                return CodecStatus::kProgress;
        }
    }

    lzma_options_lzma m_options{};
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_unsupported = false;
};

}  // namespace

ItemOutcome inflateZlibRange(IInStream& input, UInt64 inputSize, const CompressedRange& range,
                             ISequentialOutStream* out) {
    ZlibStream stream;
    return decodeRange(input, inputSize, range, out,
                       [&stream](const Byte* in, std::size_t inSize, Byte* outData, std::size_t outSize, bool) {
                           return stream.step(in, inSize, outData, outSize);
                       });
}

ItemOutcome decodeLzmaRange(IInStream& input, UInt64 inputSize, const Byte (&properties)[5],
                            const CompressedRange& range, ISequentialOutStream* out) {
    // The decoded length is needed here as well as in the range: it limits the dictionary and
    // tells the decoder where the data ends.
    LzmaStream stream(properties, range.decodedLength);
    return decodeRange(input, inputSize, range, out,
                       [&stream](const Byte* in, std::size_t inSize, Byte* outData, std::size_t outSize,
                                 bool inputEnded) { return stream.step(in, inSize, outData, outSize, inputEnded); });
}

}  // namespace enginelib::swf
