#include "enginelib/formats/gzip/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "enginelib/core/guard_reader.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/zlib_inflater.h"
#include "enginelib/formats/gzip/gzip_header.h"

namespace enginelib {
namespace {

// Large enough that inflate runs in its fast loop and each Read and Write
// carries a good share of a big item; small enough to stay in cache.
constexpr std::size_t kInputChunk = 256 * 1024;
constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr std::size_t kMaxTransfer = std::numeric_limits<UInt32>::max();

// zlib's gzip mode: it parses each member's header (and checks its header
// CRC when there is one) and checks the trailer's CRC-32 and length.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

constexpr std::array<Byte, 2> kMemberMagic{0x1F, 0x8B};

// A trailer that does not match its member's data is told apart from
// damaged data only by zlib's message.
Int32 inflateFailure(const z_stream& z) {
    const bool trailerMismatch = z.msg != nullptr && (std::strcmp(z.msg, "incorrect data check") == 0 ||
                                                      std::strcmp(z.msg, "incorrect length check") == 0);
    return trailerMismatch ? engine::kCRCError : engine::kDataError;
}

// The stream's bytes not decoded yet, a buffer at a time. Each read goes to
// its own position: the callee of a write may have read the same stream in
// between (a nested call on the archive). The first failure is kept.
class Input {
public:
    Input(IInStream& stream, UInt64 streamSize, std::vector<Byte>& buffer)
        : m_reader(stream, streamSize), m_buffer(buffer), m_next(buffer.data()) {}

    const Byte* data() const { return m_next; }
    std::size_t available() const { return m_available; }
    void consume(std::size_t count) {
        m_next += count;
        m_available -= count;
    }

    // Reads on until `wanted` bytes are available or the stream ends.
    // False when the stream failed.
    bool fill(std::size_t wanted) {
        if (m_available < wanted && !m_ended && m_failure == S_OK) {
            std::memmove(m_buffer.data(), m_next, m_available);
            m_next = m_buffer.data();
            const std::size_t room = m_buffer.size() - m_available;
            std::size_t done = 0;
            m_failure = m_reader.readSome(m_position, m_buffer.data() + m_available, room, done);
            m_position += done;
            m_available += done;
            // A stream may end before the size it stated.
            m_ended = done < room;
        }
        return m_failure == S_OK;
    }

    // Every byte of the stream has been consumed.
    bool atEnd() const { return m_available == 0 && m_ended; }

    void skipZeros() {
        const Byte* const end = m_next + m_available;
        consume(static_cast<std::size_t>(std::find_if(m_next, end, [](Byte b) { return b != 0; }) - m_next));
    }

    bool startsWith(const std::array<Byte, 2>& magic) const {
        return m_available >= magic.size() && std::equal(magic.begin(), magic.end(), m_next);
    }

    HRESULT failure() const { return m_failure; }

private:
    GuardReader m_reader;
    std::vector<Byte>& m_buffer;
    const Byte* m_next;
    std::size_t m_available = 0;
    UInt64 m_position = 0;
    bool m_ended = false;
    HRESULT m_failure = S_OK;
};

// Where the decoded bytes go: the caller's stream, if any, as they come.
class Output {
public:
    explicit Output(ISequentialOutStream* out) : m_out(out) {}

    // False when the output stream failed.
    bool put(const Byte* data, std::size_t size) {
        while (m_out != nullptr && size > 0) {
            const auto request = static_cast<UInt32>(std::min(size, kMaxTransfer));
            UInt32 written = 0;
            const HRESULT status = m_out->Write(data, request, &written);
            if (status != S_OK || written == 0 || written > request) {
                m_failure = status != S_OK ? status : E_FAIL;
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    HRESULT failure() const { return m_failure; }

private:
    ISequentialOutStream* const m_out;
    HRESULT m_failure = S_OK;
};

class GzipDecoder final : public ItemDecoder {
public:
    GzipDecoder(IInStream& input, UInt64 streamSize) : m_input(input), m_streamSize(streamSize) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        // Made on first use, before anything is written: running out of
        // memory leaves the output untouched.
        if (!m_inflater) {
            m_inflater = std::make_unique<ZlibInflater>(kGzipWindowBits);
            m_inputBuffer.resize(kInputChunk);
            m_output.resize(kOutputChunk);
        }
        Input input(m_input, m_streamSize, m_inputBuffer);
        Output output(out);
        const Int32 result = decodeMembers(input, output);
        const HRESULT failure = input.failure() != S_OK ? input.failure() : output.failure();
        return failure != S_OK ? ItemOutcome{engine::kDataError, failure} : ItemOutcome{result};
    }

private:
    Int32 decodeMembers(Input& input, Output& output) {
        Int32 result = engine::kOK;
        do {
            result = decodeMember(input, output);
        } while (result == engine::kOK && memberFollows(input));
        return result;
    }

    Int32 decodeMember(Input& input, Output& output) {
        z_stream& z = m_inflater->restart();
        for (;;) {
            if (!input.fill(1) || input.available() == 0) {
                return engine::kDataError;  // the stream failed, or ended inside the member
            }
            z.next_in = const_cast<Byte*>(input.data());  // zlib does not write through it
            z.avail_in = static_cast<uInt>(input.available());
            z.next_out = m_output.data();
            z.avail_out = static_cast<uInt>(m_output.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            input.consume(input.available() - z.avail_in);
            if (status == Z_MEM_ERROR) {
                throw std::bad_alloc();
            }
            const std::size_t produced = m_output.size() - z.avail_out;
            if (produced > 0 && !output.put(m_output.data(), produced)) {
                return engine::kDataError;
            }
            if (status == Z_STREAM_END) {
                return engine::kOK;
            }
            // Both buffers had room, so anything but progress is damage.
            if (status != Z_OK) {
                return inflateFailure(z);
            }
        }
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
    bool memberFollows(Input& input) {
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
    std::unique_ptr<ZlibInflater> m_inflater;
    std::vector<Byte> m_inputBuffer;
    std::vector<Byte> m_output;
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
