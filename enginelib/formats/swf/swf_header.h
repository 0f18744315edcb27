// The 8 bytes every SWF file starts with: "FWS" (uncompressed), "CWS"
// (zlib) or "ZWS" (LZMA), a version, and the length of the uncompressed
// file, this header included.
#pragma once

#include <array>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::swf {

enum class Compression { kNone, kZlib, kLzma };

struct SwfHeader {
    static constexpr std::size_t kSize = 8;

    Compression compression = Compression::kNone;
    Byte version = 0;
    UInt32 fileLength = 0;

    // The header of the same file uncompressed.
    std::array<Byte, kSize> uncompressed() const;
};

// S_OK with `header` read; S_FALSE when the signature is not an SWF one or
// the stated length cannot even hold the header.
HRESULT readSwfHeader(BoundedReader& reader, SwfHeader& header);

}  // namespace enginelib::swf
