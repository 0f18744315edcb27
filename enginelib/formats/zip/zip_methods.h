// Which zip compression methods the engine decodes itself, which it
// leaves to libarchive, and which no one here decodes; and the engine's
// own decoding of the methods beyond stored and deflated.
#pragma once

#include "enginelib/codecs/common/codec_stream.h"
#include "enginelib/formats/zip/zip_directory.h"

namespace enginelib {

enum class ZipMethodSupport {
    kEngine,      // stored, deflated, and the engine's own codecs
    kLibarchive,  // decoded by libarchive only (bzip2, LZMA, XZ, zstd, PPMd, AES)
    kNone,        // decoded by neither: an "unsupported method"
};

ZipMethodSupport zipMethodSupport(UInt16 method);

// A method one of the engine's codecs decodes (neither stored nor deflated).
bool hasZipCodec(UInt16 method);

// Decodes the packed data of `member` (a method hasZipCodec takes) from
// `source` into `sink`, at most the member's stated size.
codecs::CodecStatus decodeZipCodec(const ZipMember& member, codecs::ChunkSource& source, codecs::ChunkSink& sink);

}  // namespace enginelib
