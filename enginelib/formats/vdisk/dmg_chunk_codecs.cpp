#include "enginelib/formats/vdisk/dmg_chunk_codecs.h"

#include <bzlib.h>
#include <lzma.h>

#include <cstdint>
#include <limits>
#include <new>

#include "enginelib/formats/vdisk/adc_decoder.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {
namespace {

// xz streams of LZMA chunks: a dictionary larger than any chunk is refused
// as unsupported rather than allocated.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{40} << 20;

constexpr int kZlibWindowBits = 15;

HRESULT decodeBzip2(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    if (inSize > std::numeric_limits<unsigned>::max() || outSize > std::numeric_limits<unsigned>::max()) {
        return kCorruptImage;
    }
    auto produced = static_cast<unsigned>(outSize);
    const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(in)),
                                                  static_cast<unsigned>(inSize), 0, 0);
    if (status == BZ_MEM_ERROR) {
        throw std::bad_alloc();
    }
    return status == BZ_OK && produced == outSize ? S_OK : kCorruptImage;
}

HRESULT decodeXz(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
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
        case LZMA_MEMLIMIT_ERROR:
        case LZMA_OPTIONS_ERROR:
            return kUnsupportedCompression;
        default:
            return kCorruptImage;
    }
}

}  // namespace

bool isCompressedChunk(UInt32 kind) { return (kind & 0x80000000u) != 0 && kind != dmg_chunk::kTerminator; }

HRESULT DmgChunkDecoder::decode(UInt32 kind, const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    switch (kind) {
        case dmg_chunk::kZlib: {
            if (!m_inflater) {
                m_inflater.emplace(kZlibWindowBits);
            }
            std::size_t produced = 0;
            return m_inflater->inflateUpTo(in, inSize, out, outSize, produced) && produced == outSize ? S_OK
                                                                                                      : kCorruptImage;
        }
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

}  // namespace enginelib::vdisk
