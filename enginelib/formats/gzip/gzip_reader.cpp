#include "enginelib/formats/gzip/gzip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/chunked_input.h"
#include "enginelib/core/decoded_output.h"
#include "enginelib/core/inflate_scratch.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/gzip/gzip_header.h"

namespace enginelib {
namespace {


constexpr std::array<Byte, 2> kMemberMagic{0x1F, 0x8B};

// Consumes bytes up to and with the next zero byte, adding them to `crc`.
// False when the stream fails or ends first.
bool skipThroughZero(ChunkedInput& input, UInt32& crc) {
    for (;;) {
        if (!input.fill(1) || input.available() == 0) {
            return false;
        }
        const auto* zero = static_cast<const Byte*>(std::memchr(input.data(), 0, input.available()));
        const std::size_t span =
            zero != nullptr ? static_cast<std::size_t>(zero - input.data()) + 1 : input.available();
        crc = updateCrc32(crc, input.data(), span);
        input.consume(span);
        if (zero != nullptr) {
            return true;
        }
    }
}

// Consumes a member's header, checked as zlib's gzip mode checks it: the
// magic bytes, deflate as the method, no reserved flag, and the header's
// own CRC when it has one. False when it is damaged or cut short.
bool skipMemberHeader(ChunkedInput& input) {
    constexpr std::size_t kFixedSize = 10;
    constexpr Byte kDeflate = 8;
    constexpr Byte kReservedFlags = 0xE0;
    constexpr Byte kHeaderCrcFlag = 0x02;
    constexpr Byte kExtraFlag = 0x04;
    constexpr Byte kNameFlag = 0x08;
    constexpr Byte kCommentFlag = 0x10;
    if (!input.fill(kFixedSize) || input.available() < kFixedSize || !input.startsWith(kMemberMagic)) {
        return false;
    }
    const Byte method = input.data()[2];
    const Byte flags = input.data()[3];
    if (method != kDeflate || (flags & kReservedFlags) != 0) {
        return false;
    }
    UInt32 crc = 0;
    const auto take = [&input, &crc](std::size_t count) {
        if (!input.fill(count) || input.available() < count) {
            return false;
        }
        crc = updateCrc32(crc, input.data(), count);
        input.consume(count);
        return true;
    };
    take(kFixedSize);  // there, as checked above
    if ((flags & kExtraFlag) != 0) {
        if (!input.fill(2) || input.available() < 2) {
            return false;
        }
        const std::size_t extraSize = le16(input.data());
        if (!take(2) || !take(extraSize)) {
            return false;
        }
    }
    if ((flags & kNameFlag) != 0 && !skipThroughZero(input, crc)) {
        return false;
    }
    if ((flags & kCommentFlag) != 0 && !skipThroughZero(input, crc)) {
        return false;
    }
    if ((flags & kHeaderCrcFlag) != 0) {
        if (!input.fill(2) || input.available() < 2 || le16(input.data()) != (crc & 0xFFFF)) {
            return false;
        }
        input.consume(2);
    }
    return true;
}

class GzipDecoder final : public ItemDecoder {
public:
    GzipDecoder(IInStream& input, UInt64 streamSize) : m_input(input), m_streamSize(streamSize) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        // Borrowed before anything is written: running out of memory leaves
        // the output untouched.
        const InflateScratchLease scratch;
        ChunkedInput input(m_input, m_streamSize, scratch->input);
        DecodedOutput output(out);
        const Int32 result = decodeMembers(input, output, *scratch);
        const HRESULT failure = input.failure() != S_OK ? input.failure() : output.failure();
        return ItemOutcome::of(result, failure);
    }

private:
    static Int32 decodeMembers(ChunkedInput& input, DecodedOutput& output, InflateScratch& scratch) {
        Int32 result = engine::kOK;
        do {
            result = decodeMember(input, output, scratch);
        } while (result == engine::kOK && memberFollows(input));
        return result;
    }

    // The member's data is streamed out as it decodes: its trailer's
    // length is only the low 32 bits, so nothing is sized from it.
    static Int32 decodeMember(ChunkedInput& input, DecodedOutput& output, InflateScratch& scratch) {
        if (!skipMemberHeader(input)) {
            return engine::kDataError;
        }
        Inflater& inflater = *scratch.inflater;
        inflater.restart();
        UInt64 size = 0;
        for (;;) {
            if (!input.fill(1)) {
                return engine::kDataError;  // the stream failed
            }
            const DecodedOutput::Room room =
                output.room(scratch.output.size(), scratch.output.data(), scratch.output.size());
            if (room.data == nullptr) {
                return engine::kDataError;
            }
            const InflateStep step = inflater.inflate(input.data(), input.available(), room.data, room.size);
            input.consume(step.consumed);
            size += step.produced;
            if (!output.commit(step.produced)) {
                return engine::kDataError;
            }
            if (step.status == InflateStatus::kEnd) {
                input.unconsume(step.returned);
                return checkTrailer(input, inflater.crc(), size);
            }
            if (step.status == InflateStatus::kDamaged) {
                return engine::kDataError;  // damaged, or the stream ended inside the member
            }
        }
    }

    // The trailer states the member's CRC-32 and its length modulo 2^32.
    static Int32 checkTrailer(ChunkedInput& input, UInt32 crc, UInt64 size) {
        constexpr std::size_t kTrailerSize = 8;
        if (!input.fill(kTrailerSize) || input.available() < kTrailerSize) {
            return engine::kDataError;
        }
        const bool matches = le32(input.data()) == crc && le32(input.data() + 4) == static_cast<UInt32>(size);
        input.consume(kTrailerSize);
        return matches ? engine::kOK : engine::kCRCError;
    }

    // What may follow a member, read as gzip(1) reads it:
    // - another member (its magic bytes): it is part of the item, and a
    //   fault anywhere in it fails the item, so no data is lost silently
    //   behind a good member;
    // - zero bytes (padding to a block size): skipped; a member after them
    //   is read as well, as Python's gzip module does;
    // - the end of the stream, or bytes that cannot start a member: the
    //   item is the members before, whole. gzip(1) reads such a stream the
    //   same way ("decompression OK, trailing garbage ignored"), as did
    //   libarchive before this reader: a good member stays good.
    // False as well when the input failed (the caller sees its status).
    static bool memberFollows(ChunkedInput& input) {
        do {
            if (!input.fill(kMemberMagic.size())) {
                return false;
            }
            input.skipZeros();
        } while (input.available() == 0 && !input.atEnd());
        return input.fill(kMemberMagic.size()) && input.startsWith(kMemberMagic);
    }

    IInStream& m_input;
    const UInt64 m_streamSize;
};

// The stream's one item, named and dated by its first member's header.
class GzipReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        if (const HRESULT rewound = input.Seek(0, STREAM_SEEK_SET, nullptr); rewound != S_OK) {
            return rewound;
        }
        const std::optional<GzipHeader> header = readGzipHeader(input);
        if (!header) {
            return S_FALSE;
        }
        Item item;
        if (header->name) {
            item.path = decodeUtf8Name(*header->name);
        }
        if (header->modified) {
            item.mTime = fileTimeFrom(*header->modified, 0);
        }
        item.method = "Deflate";
        item.packSize = size;
        m_items.assign(1, std::move(item));
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<GzipDecoder>(input, m_size);
    }

private:
    std::vector<Item> m_items;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeGzipReader() { return std::make_unique<GzipReader>(); }

}  // namespace enginelib
