// Recognising an archive format from the bytes of a stream.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "archive/formats/bit_formats.h"
#include "engine/interfaces.h"

namespace arc {

// Up to eight leading bytes, first byte most significant, rest zero.
extern const std::unordered_map<std::uint64_t, FormatRef> signatureTable;

struct OffsetSignature {
    std::uint64_t signature;  // bytes from the most significant end, rest zero
    std::uint64_t offset;     // position in the stream
    std::uint64_t size;       // number of signature bytes
    const BitArchiveFormat& format;
};

// Tried in array order; the order decides between overlapping signatures.
extern const std::array<OffsetSignature, 13> offsetSignatureTable;

// The format of the stream, which must stand at position 0: leading bytes
// (longest first), then signatures at fixed offsets, then ISO 9660 / UDF
// volume descriptors; where none of those match, what an archive with no
// signature at its start still shows: a zip's end record (data may come
// before the archive), a tar header's checksum (tars without the ustar
// magic), a UDF volume recognition sequence. The stream is back at
// position 0 on every return.
// Throws BitException "Cannot detect the format of the file" (E_FAIL).
const BitArchiveFormat& detectFormatBySignature(IInStream* stream);

}  // namespace arc
