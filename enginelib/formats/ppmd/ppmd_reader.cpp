#include "enginelib/formats/ppmd/ppmd_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "enginelib/codecs/ppmd/carryless_range_decoder.h"
#include "enginelib/codecs/ppmd/ppmd_h_model.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/chunked_input.h"
#include "enginelib/core/decoded_output.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/fat/dos_date_time.h"
#include "enginelib/formats/ppmd/pmd_header.h"

namespace enginelib {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// The longest name field there is (16 bits of length).
constexpr std::size_t kMaxHeaderSize = ppmd::kPmdFixedSize + 0xFFFF;

// The coded data's bytes, for the range decoder. Past the data's end it
// hands out zeros and counts them: a whole stream never needs them.
class CodedBytes final : public ppmd::ByteSource {
public:
    explicit CodedBytes(ChunkedInput& input) : m_input(input) {}

    std::uint8_t next() override {
        if (m_input.available() == 0 && (!m_input.fill(kChunkSize) || m_input.available() == 0)) {
            m_pastEnd = true;
            return 0;
        }
        const Byte byte = *m_input.data();
        m_input.consume(1);
        return byte;
    }

    // The decoder wanted bytes the stream does not have: it was cut short
    // or damaged (or failed; the input says).
    bool pastEnd() const { return m_pastEnd; }

    // After the end marker: the coded data ends here, at the stream's end
    // or before the header of the archiver's next file. Anything else
    // means the marker was not the encoder's (the format has no checksum).
    bool endsHere() {
        if (!m_input.fill(ppmd::kPmdSignature.size())) {
            return false;
        }
        return m_input.available() == 0 || m_input.startsWith(ppmd::kPmdSignature);
    }

private:
    ChunkedInput& m_input;
    bool m_pastEnd = false;
};

class PpmdDecoder final : public ItemDecoder {
public:
    PpmdDecoder(IInStream& input, UInt64 size, const ppmd::PmdHeader& header)
        : m_input(input), m_size(size), m_header(header) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        // The model's memory is taken only now, and only as the header
        // names it (at most 256 MiB); pages the model never reaches are
        // never touched.
        auto model = std::make_unique<ppmd::ModelH>();
        if (!model->start(m_header.order, m_header.memoryMiB << 20)) {
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        std::vector<Byte> inputBuffer(kChunkSize);
        std::vector<Byte> outputBuffer(kChunkSize);
        ChunkedInput input(m_input, m_size, inputBuffer);
        if (!input.fill(m_header.dataOffset) || input.available() < m_header.dataOffset) {
            return ItemOutcome::of(engine::kDataError, input.failure());
        }
        input.consume(m_header.dataOffset);
        CodedBytes bytes(input);
        ppmd::CarrylessRangeDecoder decoder(bytes);
        DecodedOutput output(out);
        const Int32 result = decodeAll(*model, decoder, bytes, output, outputBuffer);
        const HRESULT failure = input.failure() != S_OK ? input.failure() : output.failure();
        return ItemOutcome::of(result, failure);
    }

private:
    static Int32 decodeAll(ppmd::ModelH& model, ppmd::CarrylessRangeDecoder& decoder, CodedBytes& bytes,
                           DecodedOutput& output, std::vector<Byte>& buffer) {
        for (;;) {
            const DecodedOutput::Room room = output.bufferRoom(buffer.data(), buffer.size());
            if (room.data == nullptr) {
                return engine::kDataError;
            }
            std::size_t produced = 0;
            int symbol = 0;
            // A stream that runs out before its end marker is damaged;
            // stopping there also bounds the work by the input's size.
            while (produced < room.size && !bytes.pastEnd() && !decoder.broken()) {
                symbol = model.step(decoder);
                if (symbol == ppmd::kEndOfStream) {
                    break;
                }
                room.data[produced++] = static_cast<Byte>(symbol);
            }
            if (!output.commit(produced)) {
                return engine::kDataError;
            }
            if (bytes.pastEnd() || decoder.broken()) {
                return engine::kDataError;
            }
            if (symbol == ppmd::kEndOfStream) {
                return bytes.endsHere() ? engine::kOK : engine::kDataError;
            }
        }
    }

    IInStream& m_input;
    const UInt64 m_size;
    const ppmd::PmdHeader m_header;
};

std::optional<FILETIME> modifiedTime(const ppmd::PmdHeader& header) {
    Int64 seconds = 0;
    if (!fat::dosDateTimeSeconds(header.dosDate, header.dosTime, seconds)) {
        return std::nullopt;
    }
    return fileTimeFrom(seconds, 0);
}

// The archiver keeps what the system gave it: Windows attributes, or on
// Unix the file's mode.
UInt32 attributesOf(UInt32 stored) {
    constexpr UInt32 kUnixTypeMask = 0xF000;
    constexpr UInt32 kUnixRegular = 0x8000;
    return (stored & kUnixTypeMask) == kUnixRegular ? attributesFromUnixMode(stored, false) : stored;
}

class PpmdReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        std::vector<Byte> head(static_cast<std::size_t>(std::min<UInt64>(size, kMaxHeaderSize)));
        const HRESULT read = reader.readAt(0, head.data(), head.size());
        if (read != S_OK) {
            return read;
        }
        const std::optional<ppmd::PmdHeader> header = ppmd::parsePmdHeader(head.data(), head.size());
        if (!header || header->memoryMiB > ppmd::kPmdMaxMemoryMiB) {
            return S_FALSE;
        }
        Item item;
        item.isRegularFile = true;
        item.path = decodeUtf8Name(header->name);
        item.mTime = modifiedTime(*header);
        item.attrib = attributesOf(header->attributes);
        if (!header->decodable()) {
            item.failure = engine::kUnsupportedMethod;
        }
        m_items.assign(1, std::move(item));
        m_header = *header;
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<PpmdDecoder>(input, m_size, m_header);
    }

private:
    std::vector<Item> m_items;
    ppmd::PmdHeader m_header;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makePpmdReader() { return std::make_unique<PpmdReader>(); }

}  // namespace enginelib
