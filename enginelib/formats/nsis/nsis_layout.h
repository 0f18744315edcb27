// Where an installer's data block keeps what: the first header (flags, a
// signature, the size of the script's header and of the whole block),
// then either the header and each file's data compressed one by one, or
// all of them in one solid compressed stream.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/nsis/nsis_decompressor.h"

namespace enginelib::nsis {

struct Layout {
    Method method = Method::kDeflate;
    bool solid = false;
    // The end of the compressed data (before the block's CRC).
    UInt64 end = 0;
    // Where the files' data begins: in the input when not solid, in the
    // decoded stream when solid.
    UInt64 dataStart = 0;
    // The script's header, decoded.
    std::vector<Byte> header;
};

// The first header's size, where solid data starts.
constexpr UInt64 kFirstHeaderSize = 28;

// S_OK: `layout` holds the block that begins `reader`'s stream. S_FALSE:
// not a data block, or its header cannot be decoded. Otherwise the
// stream's failure. Throws std::bad_alloc.
HRESULT readLayout(BoundedReader& reader, Layout& layout);

// Decodes `size` bytes into `out`, growing it as the data comes (a forged
// size costs no more than the data backs): kOk when all came.
DecodeStatus decodeInto(Decompressor& decompressor, std::size_t size, std::vector<Byte>& out);

}  // namespace enginelib::nsis
