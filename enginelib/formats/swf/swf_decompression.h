// The two compressions of SWF data: zlib (CWS files, lossless bitmaps) and
// LZMA without its file header (ZWS files). Each decodes a range of the
// archive whose decoded length is known beforehand, and fails the item
// when what decodes is not exactly that long.
#pragma once

#include "enginelib/core/format_reader.h"

namespace enginelib::swf {

struct CompressedRange {
    UInt64 offset = 0;
    UInt64 length = 0;
    // What the range must decode to, in bytes.
    UInt64 decodedLength = 0;
};

// A zlib stream (its Adler-32 checked); bytes of the range after its end
// are left alone.
ItemOutcome inflateZlibRange(IInStream& input, UInt64 inputSize, const CompressedRange& range,
                             ISequentialOutStream* out);

// Raw LZMA data with its 5 property bytes given apart; an end marker after
// the known length is accepted.
ItemOutcome decodeLzmaRange(IInStream& input, UInt64 inputSize, const Byte (&properties)[5],
                            const CompressedRange& range, ISequentialOutStream* out);

}  // namespace enginelib::swf
