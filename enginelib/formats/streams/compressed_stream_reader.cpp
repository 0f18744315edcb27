/*
 * Reads a bare compressed stream as an archive of one item. CompressedStreamReader::open probes
 * the input, accepts it when the kind found is the one its factory asked for, and keeps the size
 * and any Lzma86 header. newDecoder hands those to a CompressedStreamDecoder, so open has to
 * succeed first. Its decode picks a codec and runs decodeStream, which moves chunks from
 * ChunkedInput through the codec to DecodedOutput until the input ends on a frame boundary or
 * something fails.
 */
#include "enginelib/formats/streams/compressed_stream_reader.h"

#include <new>

#include "enginelib/core/chunked_input.h"
#include "enginelib/core/decoded_output.h"
#include "enginelib/formats/streams/stream_codec.h"
#include "enginelib/formats/streams/stream_probe.h"

namespace enginelib {
namespace {

using streams::CompressedStream;
using streams::StreamCodec;

// 256 KiB, used for the input buffer and the output buffer alike.
constexpr std::size_t kChunkSize = std::size_t{1} << 18;

// Called for the statuses that stop decoding; kDamaged takes the default branch.
Int32 resultOf(StreamCodec::Status status) {
    switch (status) {
        case StreamCodec::Status::kChecksum:
            return engine::kCRCError;
        case StreamCodec::Status::kUnsupported:
            return engine::kUnsupportedMethod;
        default:
            return engine::kDataError;
    }
}

// The header matters to the Lzma86 codec alone; for the other kinds it is the default one. kLzip
// is served by the default branch.
std::unique_ptr<StreamCodec> codecFor(CompressedStream kind, const streams::Lzma86Header& lzma86) {
    switch (kind) {
        case CompressedStream::kZstd:
            return streams::makeZstdCodec();
        case CompressedStream::kLz4:
            return streams::makeLz4Codec();
        case CompressedStream::kLzma86:
            return streams::makeLzma86Codec(lzma86);
        default:
            return streams::makeLzipCodec();
    }
}

// Feeds the codec until the input ends: the stream is good when its last
// frame ended exactly there.
Int32 decodeStream(StreamCodec& codec, ChunkedInput& input, DecodedOutput& output, std::vector<Byte>& buffer) {
    bool frameEnded = false;
    bool outputWasFull = false;
    for (;;) {
        if (!input.fill(1)) {
            return engine::kDataError;  // the stream failed
        }
        const bool inputEnded = input.ended();
        // Running out of input is not enough to stop, as the codec may still hold decoded bytes.
        // If the last input decodes to 300,000 bytes and the room is 262,144, one call fills the
        // room and a further call without input fetches the other 37,856.
        if (input.available() == 0 && inputEnded && !outputWasFull) {
            return frameEnded ? engine::kOK : engine::kDataError;  // cut short inside a frame
        }
        const DecodedOutput::Room room = output.room(buffer.size(), buffer.data(), buffer.size());
        if (room.data == nullptr) {
            return engine::kDataError;
        }
        const StreamCodec::Step step = codec.decode(input.data(), input.available(), room.data, room.size, inputEnded);
        input.consume(step.consumed);
        // Committed before the status is looked at, so bytes produced by a step that also reports
        // an error still go to the output.
        if (!output.commit(step.produced)) {
            return engine::kDataError;
        }
        // A full output may hold back more: ask again, even with no input.
        outputWasFull = step.status != StreamCodec::Status::kFrameEnd && step.produced == room.size;
        switch (step.status) {
            case StreamCodec::Status::kFrameEnd:
                // The loop goes on, since another frame may follow. Progress after this clears the
                // flag again, so a good frame followed by a truncated one ends as a data error.
                frameEnded = true;
                break;
            case StreamCodec::Status::kProgress:
                if (step.consumed == 0 && step.produced == 0) {
                    return engine::kDataError;  // it can never move on
                }
                frameEnded = false;
                break;
            default:
                return resultOf(step.status);
        }
    }
}

class CompressedStreamDecoder final : public ItemDecoder {
public:
    CompressedStreamDecoder(IInStream& input, UInt64 size, CompressedStream kind, const streams::Lzma86Header& lzma86)
        : m_input(input), m_size(size), m_kind(kind), m_lzma86(lzma86) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        // Everything is set up before anything is written: running out of
        // memory leaves the output untouched.
        std::vector<Byte> inputBuffer(kChunkSize);
        std::vector<Byte> outputBuffer(kChunkSize);
        const std::unique_ptr<StreamCodec> codec = codecFor(m_kind, m_lzma86);
        ChunkedInput input(m_input, m_size, inputBuffer);
        DecodedOutput output(out);
        const Int32 result = decodeStream(*codec, input, output, outputBuffer);
        // decodeStream reports a failed read or write as a data error; the stream's own code is
        // picked up here to tell the two apart. A read failure wins over a write failure.
        const HRESULT failure = input.failure() != S_OK ? input.failure() : output.failure();
        return ItemOutcome::of(result, failure);
    }

private:
    // Held by reference: the input stream must outlive the decoder.
    IInStream& m_input;
    const UInt64 m_size;
    const CompressedStream m_kind;
    const streams::Lzma86Header m_lzma86;
};

class CompressedStreamReader final : public FormatReader {
public:
    explicit CompressedStreamReader(CompressedStream kind) : m_kind(kind) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        const CompressedStream found = streams::probeCompressedStream(reader);
        // Checked before the kind, because a failed read can make the probe find nothing, and the
        // caller would take an I/O error for a foreign format.
        if (reader.streamFailure() != S_OK) {
            return reader.streamFailure();
        }
        if (found != m_kind) {
            return S_FALSE;
        }
        m_items.assign(1, Item{});
        m_items[0].isRegularFile = true;
        if (m_kind == CompressedStream::kLzma86) {
            // Its header states the decoded size.
            m_lzma86 = *streams::readLzma86Header(reader);
            // An unknown size leaves the item's size as Item{} set it.
            if (m_lzma86.size != streams::Lzma86Header::kUnknownSize) {
                m_items[0].size = m_lzma86.size;
            }
        }
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<CompressedStreamDecoder>(input, m_size, m_kind, m_lzma86);
    }

private:
    const CompressedStream m_kind;
    streams::Lzma86Header m_lzma86;
    std::vector<Item> m_items;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeZstdReader() {
    return std::make_unique<CompressedStreamReader>(CompressedStream::kZstd);
}
std::unique_ptr<FormatReader> makeLz4Reader() { return std::make_unique<CompressedStreamReader>(CompressedStream::kLz4); }
std::unique_ptr<FormatReader> makeLzipReader() {
    return std::make_unique<CompressedStreamReader>(CompressedStream::kLzip);
}
std::unique_ptr<FormatReader> makeLzma86Reader() {
    return std::make_unique<CompressedStreamReader>(CompressedStream::kLzma86);
}

}  // namespace enginelib
