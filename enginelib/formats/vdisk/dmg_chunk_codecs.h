// The compressions of a UDIF image's chunks, each decoding one chunk whole.
#pragma once

#include <cstddef>
#include <memory>

#include "enginelib/core/inflater.h"

namespace enginelib::vdisk {

// The kinds of chunk a UDIF block table names.
namespace dmg_chunk {
constexpr UInt32 kZeroFill = 0x00000000;
constexpr UInt32 kRaw = 0x00000001;
constexpr UInt32 kIgnored = 0x00000002;
constexpr UInt32 kAdc = 0x80000004;
constexpr UInt32 kZlib = 0x80000005;
constexpr UInt32 kBzip2 = 0x80000006;
constexpr UInt32 kLzfse = 0x80000007;
constexpr UInt32 kLzma = 0x80000008;
constexpr UInt32 kComment = 0x7FFFFFFE;
constexpr UInt32 kTerminator = 0xFFFFFFFF;
}  // namespace dmg_chunk

// True for the kinds whose data is a compressed stream in the file.
bool isCompressedChunk(UInt32 kind);

class DmgChunkDecoder {
public:
    // Decodes the chunk of kind `kind` stored in `in` into exactly `outSize`
    // bytes: S_OK, kCorruptImage when it does not decode to that, or
    // kUnsupportedCompression for a compression not decoded here (LZFSE, or
    // one this reader does not know).
    HRESULT decode(UInt32 kind, const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize);

private:
    HRESULT decodeZlib(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize);

    // Made on first use; kept for the next zlib chunk.
    std::unique_ptr<Inflater> m_inflater;
};

}  // namespace enginelib::vdisk
