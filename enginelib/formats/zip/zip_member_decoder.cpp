#include "enginelib/formats/zip/zip_member_decoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/decoded_output.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/inflate_scratch.h"
#include "enginelib/core/stream_memory.h"
#include "enginelib/formats/zip/zip_fields.h"
#include "enginelib/formats/zip/zip_methods.h"

namespace enginelib {
namespace {

using zipfields::hasSignature;
using zipfields::kSaturated32;

constexpr UInt16 kStored = 0;
constexpr UInt16 kDeflated = 8;

using zipfields::kNotPlainFlags;

// Traditional and strong encryption: such a member waits for a password.
constexpr UInt16 kEncryptionFlags = 0x0001 | 0x0040;

constexpr std::size_t kLocalHeaderSize = 30;
// A local header's name and extra field, read into the input buffer.
static_assert(InflateScratch::kInputSize >= 2 * 0xFFFF, "the input buffer holds a local name and extra field");

constexpr UInt64 kMaxOffset = static_cast<UInt64>(std::numeric_limits<Int64>::max());

std::size_t chunkOf(UInt64 left, std::size_t limit) {
    return left < limit ? static_cast<std::size_t>(left) : limit;
}

// The directory states neither packed bytes nor a size, yet a CRC that no
// empty data has (a writer's sizes lost, or data hidden after the local
// header). libarchive reads no data for such a member and checks nothing:
// it would report the empty member whole, whatever its method and whether
// a data descriptor follows; here it fails its CRC.
bool isEmptyWithChecksum(const ZipMember& member) {
    return member.packedSize == 0 && member.size == 0 && member.crc != 0;
}

}  // namespace

bool ZipMemberDecoder::takes(const ZipMember& member) {
    if (isEmptyWithChecksum(member)) {
        return (member.flags & kEncryptionFlags) == 0;
    }
    if ((member.flags & kNotPlainFlags) != 0) {
        return false;
    }
    if (member.method == kStored) {
        return member.packedSize == member.size;
    }
    switch (zipMethodSupport(member.method)) {
        case ZipMethodSupport::kEngine:
            // libarchive hands out no data for a deflated member without
            // packed bytes and checks nothing: fine for an empty member, but
            // what the general path then reports depends on the listed size.
            return member.packedSize > 0 || member.size == 0;
        case ZipMethodSupport::kNone:
            return true;  // answered as a method no one here decodes
        case ZipMethodSupport::kLibarchive:
            break;
    }
    return false;
}

// The member's side of the input stream: positioned reads that keep the
// first failure. Each read goes to its own position: the callee of a write
// may have read the same stream in between (a nested call on the archive).
class ZipMemberDecoder::Input {
public:
    Input(IInStream& stream, UInt64 streamSize)
        : m_reader(stream, streamSize), m_memory(streamMemory(stream)), m_streamSize(streamSize) {}

    void seek(UInt64 offset) { m_position = offset; }

    // The next `count` bytes where they lie, when the stream is in memory
    // and holds them all; the position moves past them. Null otherwise.
    const Byte* inPlace(UInt64 count) {
        if (!m_memory || m_failure != S_OK || m_memory->size < m_streamSize || m_position > m_streamSize ||
            count > m_streamSize - m_position) {
            return nullptr;
        }
        const Byte* const data = m_memory->data + m_position;
        m_position += count;
        return data;
    }

    // Up to `count` bytes; fewer only where the stream ends or fails.
    std::size_t read(Byte* to, std::size_t count) {
        std::size_t done = 0;
        if (m_failure == S_OK) {
            m_failure = m_reader.readSome(m_position, to, count, done);
            m_position += done;
        }
        return done;
    }

    HRESULT failure() const { return m_failure; }

private:
    BoundedReader m_reader;
    const std::optional<StreamMemory> m_memory;
    const UInt64 m_streamSize;
    UInt64 m_position = 0;
    HRESULT m_failure = S_OK;
};

// Where the decoded bytes go: counted, and handed to the caller's stream (if
// any) as they come, decoded straight into its memory where it lends it.
class ZipMemberDecoder::Output {
public:
    explicit Output(ISequentialOutStream* out) : m_decoded(out) {}

    // Room for the next at most `wanted` bytes; empty when the stream
    // failed to lend it.
    DecodedOutput::Room room(std::size_t wanted, std::vector<Byte>& buffer) {
        return m_decoded.room(wanted, buffer.data(), buffer.size());
    }
    DecodedOutput::Room bufferRoom(std::vector<Byte>& buffer) {
        return m_decoded.bufferRoom(buffer.data(), buffer.size());
    }
    // False when the output stream failed.
    bool commit(std::size_t size) { return m_decoded.commit(size); }

    // What is left of the member's listed size.
    UInt64 expectedLeft(const ZipMember& member) const {
        return member.size > m_decoded.count() ? member.size - m_decoded.count() : 0;
    }

    // How the member ended once its data did: a CRC error when the CRC
    // (`crc`, of all that was put) or the size (its low 32 bits, as
    // libarchive checks it) disagree; then the check of the whole size.
    // Packed bytes left after the compressed stream's end are not damage
    // (writers pad; zipfile and Info-ZIP read past them): the CRC and
    // the size say whether the data is whole.
    Int32 endResult(const ZipMember& member, UInt32 crc) const {
        constexpr UInt64 kLow32 = 0xFFFFFFFFu;
        const UInt64 count = m_decoded.count();
        if (crc != member.crc || (count & kLow32) != (member.size & kLow32)) {
            return engine::kCRCError;
        }
        return count == member.size ? engine::kOK : engine::kDataError;
    }
    HRESULT failure() const { return m_decoded.failure(); }

private:
    DecodedOutput m_decoded;
};

ZipMemberDecoder::Outcome ZipMemberDecoder::decode(IInStream& stream, UInt64 streamSize, const ZipMember& member,
                                                   ISequentialOutStream* out) {
    if (!takes(member) || streamSize > kMaxOffset || member.headerOffset > streamSize) {
        return {};
    }
    if (isEmptyWithChecksum(member)) {
        return checksumOfNothing(stream, streamSize, member);
    }
    // Borrowed before anything is written: running out of memory leaves the
    // output untouched.
    const InflateScratchLease scratch;
    Input input(stream, streamSize);
    const std::optional<UInt64> dataStart = readLocalHeader(input, member, *scratch);
    if (input.failure() != S_OK) {
        return ItemOutcome::streamFailure(input.failure());
    }
    if (!dataStart || *dataStart > streamSize || member.packedSize > streamSize - *dataStart) {
        return {};
    }
    if (member.packedSize == 0) {
        return ItemOutcome::ok();  // libarchive checks no CRC without data either
    }
    if (zipMethodSupport(member.method) == ZipMethodSupport::kNone) {
        return ItemOutcome::of(engine::kUnsupportedMethod);
    }
    input.seek(*dataStart);
    Output output(out);
    const Int32 result = member.method == kStored     ? copyStored(input, member, output, *scratch)
                         : member.method == kDeflated ? inflateDeflated(input, member, output, *scratch)
                                                      : decodeWithCodec(input, member, output, *scratch);
    const HRESULT failure = input.failure() != S_OK ? input.failure() : output.failure();
    return ItemOutcome::of(result, failure);
}

ZipMemberDecoder::Outcome ZipMemberDecoder::checksumOfNothing(IInStream& stream, UInt64 streamSize,
                                                              const ZipMember& member) {
    // Only a local header that libarchive itself reads is left to this
    // verdict; without one it fails the member its own way.
    std::array<Byte, kLocalHeaderSize> header{};
    Input input(stream, streamSize);
    input.seek(member.headerOffset);
    const bool readable =
        input.read(header.data(), header.size()) == header.size() && hasSignature(header.data(), 3, 4);
    if (input.failure() != S_OK) {
        return ItemOutcome::streamFailure(input.failure());
    }
    return readable ? Outcome(ItemOutcome::of(engine::kCRCError)) : std::nullopt;
}

std::optional<UInt64> ZipMemberDecoder::readLocalHeader(Input& input, const ZipMember& member,
                                                        InflateScratch& scratch) {
    std::array<Byte, kLocalHeaderSize> header{};
    input.seek(member.headerOffset);
    if (input.read(header.data(), header.size()) != header.size()) {
        return std::nullopt;
    }
    const Byte* h = header.data();
    const UInt16 flags = le16(h + 6);
    if (!hasSignature(h, 3, 4) || (flags & kNotPlainFlags) != 0 || le16(h + 8) != member.method ||
        !zipfields::localAgrees(flags, le32(h + 14), member.crc)) {
        return std::nullopt;
    }
    const std::size_t nameSize = le16(h + 26);
    const std::size_t extraSize = le16(h + 28);
    zipfields::Zip64Values sizes{le32(h + 22), le32(h + 18)};
    if (sizes.size == kSaturated32 || sizes.packedSize == kSaturated32) {
        // The sizes are in the local zip64 field, after the name.
        const std::size_t rest = nameSize + extraSize;
        if (input.read(scratch.input.data(), rest) != rest ||
            !zipfields::applyZip64(scratch.input.data() + nameSize, extraSize, sizes)) {
            return std::nullopt;
        }
    }
    if (!zipfields::localAgrees(flags, sizes.size, member.size) ||
        !zipfields::localAgrees(flags, sizes.packedSize, member.packedSize)) {
        return std::nullopt;
    }
    return member.headerOffset + kLocalHeaderSize + nameSize + extraSize;
}

Int32 ZipMemberDecoder::copyStored(Input& input, const ZipMember& member, Output& output, InflateScratch& scratch) {
    UInt32 crc = 0;
    for (UInt64 left = member.packedSize; left > 0;) {
        const DecodedOutput::Room room = output.room(chunkOf(left, scratch.input.size()), scratch.input);
        if (room.data == nullptr) {
            return engine::kDataError;
        }
        const std::size_t got = input.read(room.data, room.size);
        crc = updateCrc32(crc, room.data, got);
        if (!output.commit(got)) {
            return engine::kDataError;
        }
        if (got < room.size) {
            return engine::kDataError;  // the stream failed or ended early
        }
        left -= got;
    }
    return output.endResult(member, crc);
}

Int32 ZipMemberDecoder::inflateDeflated(Input& input, const ZipMember& member, Output& output,
                                        InflateScratch& scratch) {
    Inflater& inflater = *scratch.inflater;
    inflater.restart();
    UInt64 unread = member.packedSize;  // packed bytes not yet read from the stream
    const Byte* next = scratch.input.data();
    std::size_t available = 0;  // read, not yet inflated
    if (member.packedSize <= std::numeric_limits<std::size_t>::max()) {
        if (const Byte* const packed = input.inPlace(member.packedSize)) {
            next = packed;
            available = static_cast<std::size_t>(member.packedSize);
            unread = 0;
        }
    }
    for (;;) {
        if (available == 0 && unread > 0) {
            const std::size_t wanted = chunkOf(unread, scratch.input.size());
            const std::size_t got = input.read(scratch.input.data(), wanted);
            if (input.failure() != S_OK) {
                return engine::kDataError;
            }
            // A stream that ends early leaves inflate short of input, as
            // packed data cut short does.
            unread = got < wanted ? 0 : unread - got;
            next = scratch.input.data();
            available = got;
        }
        // Past the listed size only the stream's end is expected: that step
        // goes through the decoder's own buffer, so no room is set aside.
        const UInt64 expected = output.expectedLeft(member);
        const DecodedOutput::Room room = expected > 0
                                             ? output.room(chunkOf(expected, scratch.output.size()), scratch.output)
                                             : output.bufferRoom(scratch.output);
        if (room.data == nullptr) {
            return engine::kDataError;
        }
        const InflateStep step = inflater.inflate(next, available, room.data, room.size);
        next += step.consumed;
        available -= step.consumed;
        if (step.status == InflateStatus::kDamaged) {
            // Damaged data, or packed bytes that ran out before the deflate
            // stream ended. libarchive hands over nothing of the failing step.
            return engine::kDataError;
        }
        if (!output.commit(step.produced)) {
            return engine::kDataError;
        }
        if (step.status == InflateStatus::kEnd) {
            return output.endResult(member, inflater.crc());
        }
    }
}

// The member's packed bytes, in the scratch's input buffer or in place,
// for the engine's own codecs.
class ZipMemberDecoder::CodecSource final : public codecs::ChunkSource {
public:
    CodecSource(Input& input, UInt64 packedSize, std::vector<Byte>& buffer)
        : m_input(input), m_unread(packedSize), m_buffer(buffer) {}

    std::size_t next(const Byte*& data) override {
        if (m_unread == 0) {
            return 0;
        }
        if (m_unread <= std::numeric_limits<std::size_t>::max()) {
            if (const Byte* const packed = m_input.inPlace(m_unread)) {
                data = packed;
                const auto size = static_cast<std::size_t>(m_unread);
                m_unread = 0;
                return size;
            }
        }
        const std::size_t got = m_input.read(m_buffer.data(), chunkOf(m_unread, m_buffer.size()));
        // A stream that ends or fails early leaves the codec short of
        // input, as packed data cut short does.
        m_unread = got == 0 ? 0 : m_unread - got;
        data = m_buffer.data();
        return got;
    }

private:
    Input& m_input;
    UInt64 m_unread;
    std::vector<Byte>& m_buffer;
};

// Decoded bytes on to the output, with their CRC-32.
class ZipMemberDecoder::CodecSink final : public codecs::ChunkSink {
public:
    CodecSink(Output& output, std::vector<Byte>& buffer) : m_output(output), m_buffer(buffer) {}

    bool put(const Byte* data, std::size_t size) override {
        m_crc = updateCrc32(m_crc, data, size);
        while (size > 0) {
            const DecodedOutput::Room room = m_output.room(size, m_buffer);
            if (room.data == nullptr) {
                return false;
            }
            std::copy(data, data + room.size, room.data);
            if (!m_output.commit(room.size)) {
                return false;
            }
            data += room.size;
            size -= room.size;
        }
        return true;
    }

    UInt32 crc() const { return m_crc; }

private:
    Output& m_output;
    std::vector<Byte>& m_buffer;
    UInt32 m_crc = 0;
};

Int32 ZipMemberDecoder::decodeWithCodec(Input& input, const ZipMember& member, Output& output,
                                        InflateScratch& scratch) {
    CodecSource source(input, member.packedSize, scratch.input);
    CodecSink sink(output, scratch.output);
    switch (decodeZipCodec(member, source, sink)) {
        case codecs::CodecStatus::kOk: return output.endResult(member, sink.crc());
        case codecs::CodecStatus::kDataError:
        case codecs::CodecStatus::kOutputStopped: break;
    }
    return engine::kDataError;
}

}  // namespace enginelib
