/*
 * Decodes one stored chunk into a buffer of known size, taking the path its kind selects. A path
 * succeeds only when it fills the output completely; a mismatch is reported as corrupt, while a
 * compression or setting that cannot be handled is reported as unsupported. Running out of memory
 * in the bzip2 and xz paths throws, as it says nothing about the data. The zlib path keeps its
 * inflater between chunks, so calls on one decoder must not overlap.
 */
#include "enginelib/formats/vdisk/dmg_chunk_codecs.h"

#include <bzlib.h>
#include <lzma.h>

#include <cstdint>
#include <limits>
#include <new>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/vdisk/adc_decoder.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {
namespace {

// xz streams of LZMA chunks: a dictionary larger than any chunk is refused
// as unsupported rather than allocated.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{40} << 20;

// A zlib stream: a two-byte header, raw deflate, the data's Adler-32.
constexpr std::size_t kZlibHeaderSize = 2;
constexpr std::size_t kZlibTrailerSize = 4;

// The first two bytes, read as a big-endian number, must divide by 31: 0x78 0x9C gives 30876 = 31
// * 996. A preset dictionary is refused because its identifier would follow the header, where
// decodeZlib expects deflate data.
bool isZlibHeader(const Byte* header) {
    constexpr unsigned kDeflate = 8;
    constexpr unsigned kPresetDictionary = 0x20;
    return (header[0] & 0x0Fu) == kDeflate && ((unsigned{header[0]} << 8) | header[1]) % 31 == 0 &&
           (header[1] & kPresetDictionary) == 0;
}

HRESULT decodeBzip2(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    // The library counts in unsigned int, so a larger size would be cut short by the casts below.
    if (inSize > std::numeric_limits<unsigned>::max() || outSize > std::numeric_limits<unsigned>::max()) {
        return kCorruptImage;
    }
    // Goes in as the room in the output and comes back as the bytes written.
    auto produced = static_cast<unsigned>(outSize);
    const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(in)),
                                                  static_cast<unsigned>(inSize), 0, 0);
    if (status == BZ_MEM_ERROR) {
        throw std::bad_alloc();
    }
    // A stream with more data than the chunk makes the call itself fail; one with less shows only
    // in produced.
    return status == BZ_OK && produced == outSize ? S_OK : kCorruptImage;
}

HRESULT decodeXz(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    // A local copy, because liblzma writes the amount it needed here when the limit is too low.
    std::uint64_t memoryLimit = kXzMemoryLimit;
    std::size_t inPosition = 0;
    std::size_t outPosition = 0;
    const lzma_ret status =
        lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, in, &inPosition, inSize, out, &outPosition, outSize);
    switch (status) {
        case LZMA_OK:
            return outPosition == outSize ? S_OK : kCorruptImage;
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        // The data may be intact but need a larger dictionary or another filter, so it is not
        // called corrupt.
        case LZMA_MEMLIMIT_ERROR:
        case LZMA_OPTIONS_ERROR:
            return kUnsupportedCompression;
        default:
            return kCorruptImage;
    }
}

}  // namespace

// The terminator has the top bit set too and must be excluded. Unknown kinds with that bit, such
// as 0x80000009, count as compressed and are refused by decode.
bool isCompressedChunk(UInt32 kind) { return (kind & 0x80000000u) != 0 && kind != dmg_chunk::kTerminator; }

HRESULT DmgChunkDecoder::decode(UInt32 kind, const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    switch (kind) {
        case dmg_chunk::kZlib:
            return decodeZlib(in, inSize, out, outSize);
        case dmg_chunk::kBzip2:
            return decodeBzip2(in, inSize, out, outSize);
        case dmg_chunk::kLzma:
            return decodeXz(in, inSize, out, outSize);
        case dmg_chunk::kAdc:
            return decodeAdc(in, inSize, out, outSize) ? S_OK : kCorruptImage;
        default:
            // LZFSE and kinds of later tools.
            return kUnsupportedCompression;
    }
}

// Through the engine's fastest inflater; the header and the Adler-32 are
// checked here.
HRESULT DmgChunkDecoder::decodeZlib(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    // The size test comes first because isZlibHeader reads two bytes unchecked.
    if (inSize < kZlibHeaderSize + kZlibTrailerSize || !isZlibHeader(in)) {
        return kCorruptImage;
    }
    if (!m_inflater) {
        m_inflater = makeInflater(preferredInflaterKind());
    }
    // The kept inflater may have stopped in the middle of an earlier chunk that failed.
    m_inflater->restart();
    std::size_t read = kZlibHeaderSize;
    std::size_t written = 0;
    // Once the chunk is full, a spare byte tells the stream's end from more
    // data than the chunk holds.
    Byte spare = 0;
    while (true) {
        const bool full = written == outSize;
        const InflateStep step =
            m_inflater->inflate(in + read, inSize - read, full ? &spare : out + written, full ? 1 : outSize - written);
        read += step.consumed;
        if (full && step.produced > 0) {
            return kCorruptImage;
        }
        written += step.produced;
        if (step.status == InflateStatus::kEnd) {
            // The inflater may have taken input beyond the stream's end; giving it back leaves
            // read at the Adler-32.
            read -= step.returned;
            break;
        }
        if (step.status == InflateStatus::kDamaged) {
            return kCorruptImage;
        }
    }
    if (written != outSize || inSize - read < kZlibTrailerSize) {
        return kCorruptImage;
    }
    // The checksum is stored big-endian, and Adler-32 starts from 1, not 0.
    return be32(in + read) == updateAdler32(1, out, outSize) ? S_OK : kCorruptImage;
}

}  // namespace enginelib::vdisk
