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
#include "enginelib/core/sub_stream.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/fat/dos_date_time.h"
#include "enginelib/formats/ppmd/pmd_header.h"

namespace enginelib {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// The longest name field there is (16 bits of length).
constexpr std::size_t kMaxNameLength = 0xFFFF;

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

    // After the end marker: the coded data ends here, where the archiver's
    // next file starts or the archive ends. Anything else means the marker
    // was not the encoder's (the format has no checksum).
    bool endsHere() { return m_input.fill(1) && m_input.available() == 0; }

private:
    ChunkedInput& m_input;
    bool m_pastEnd = false;
};

// One file of the archive: its header, and where its header starts and the
// next file's (or the archive's end) lies.
struct Member {
    ppmd::PmdHeader header;
    UInt64 start = 0;
    UInt64 end = 0;
};

class PpmdDecoder final : public ItemDecoder {
public:
    PpmdDecoder(IInStream& input, const std::vector<Member>& members) : m_input(input), m_members(members) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Member& member = m_members[index];
        // The model's memory is taken only now, and only as the header
        // names it (at most 256 MiB); pages the model never reaches are
        // never touched.
        auto model = std::make_unique<ppmd::ModelH>();
        if (!model->start(member.header.order, member.header.memoryMiB << 20)) {
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        const ComPtr<SubStream> view(new SubStream(m_input, member.start, member.end - member.start));
        std::vector<Byte> inputBuffer(kChunkSize);
        std::vector<Byte> outputBuffer(kChunkSize);
        ChunkedInput input(*view.get(), view->size(), inputBuffer);
        const std::size_t dataOffset = member.header.dataOffset;
        if (!input.fill(dataOffset) || input.available() < dataOffset) {
            return ItemOutcome::of(engine::kDataError, input.failure());
        }
        input.consume(dataOffset);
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
    const std::vector<Member>& m_members;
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

// The header at `offset`, if one stands there whole with a name of at most
// `maxNameLength` bytes.
std::optional<ppmd::PmdHeader> headerAt(BoundedReader& reader, UInt64 offset, UInt64 size,
                                        std::size_t maxNameLength) {
    std::array<Byte, ppmd::kPmdFixedSize> fixed{};
    if (size - offset < fixed.size() || reader.readAt(offset, fixed.data(), fixed.size()) != S_OK) {
        return std::nullopt;
    }
    const std::size_t nameLength = ppmd::pmdNameLength(fixed.data());
    if (nameLength > maxNameLength || size - offset - fixed.size() < nameLength) {
        return std::nullopt;
    }
    std::vector<Byte> head(fixed.size() + nameLength);
    if (reader.readAt(offset, head.data(), head.size()) != S_OK) {
        return std::nullopt;
    }
    return ppmd::parsePmdHeader(head.data(), head.size());
}

// Where the next file's header starts at or after `from`: the archiver
// keeps no sizes, so its files are found by their headers, which must look
// like the archiver's to count (a signature inside coded data would only
// cut the file before it short, and that file's end check says so).
// `size` when there is none; a failure of the stream ends the search.
UInt64 nextMemberStart(BoundedReader& reader, UInt64 from, UInt64 size) {
    std::vector<Byte> window(kChunkSize);
    const std::size_t overlap = ppmd::kPmdSignature.size() - 1;
    for (UInt64 offset = from; offset + ppmd::kPmdSignature.size() <= size; offset += window.size() - overlap) {
        const std::size_t count = static_cast<std::size_t>(std::min<UInt64>(window.size(), size - offset));
        if (reader.readAt(offset, window.data(), count) != S_OK) {
            return size;
        }
        const Byte* const end = window.data() + count;
        for (const Byte* found = window.data();
             (found = std::search(found, end, ppmd::kPmdSignature.begin(), ppmd::kPmdSignature.end())) != end;
             ++found) {
            const UInt64 candidate = offset + static_cast<UInt64>(found - window.data());
            const std::optional<ppmd::PmdHeader> header =
                headerAt(reader, candidate, size, ppmd::kPmdLongestWrittenName);
            if (header && ppmd::looksWritten(*header)) {
                return candidate;
            }
        }
        if (count < window.size()) {
            break;
        }
    }
    return size;
}

Item itemOf(const ppmd::PmdHeader& header) {
    Item item;
    item.isRegularFile = true;
    item.path = decodeUtf8Name(header.name);
    item.mTime = modifiedTime(header);
    item.attrib = attributesOf(header.attributes);
    if (!header.decodable()) {
        item.failure = engine::kUnsupportedMethod;
    }
    return item;
}

class PpmdReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        std::optional<ppmd::PmdHeader> header = headerAt(reader, 0, size, kMaxNameLength);
        if (!header) {
            return reader.streamFailure() != S_OK ? reader.streamFailure() : S_FALSE;
        }
        UInt64 start = 0;
        while (header) {
            const UInt64 end = nextMemberStart(reader, start + header->dataOffset, size);
            m_items.push_back(itemOf(*header));
            m_members.push_back(Member{std::move(*header), start, end});
            start = end;
            header = start < size ? headerAt(reader, start, size, kMaxNameLength) : std::nullopt;
        }
        return reader.streamFailure();
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<PpmdDecoder>(input, m_members);
    }

private:
    std::vector<Item> m_items;
    std::vector<Member> m_members;
};

}  // namespace

std::unique_ptr<FormatReader> makePpmdReader() { return std::make_unique<PpmdReader>(); }

}  // namespace enginelib
