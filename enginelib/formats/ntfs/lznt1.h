// LZNT1, the compression of NTFS's compressed files: a compression unit is
// a sequence of chunks, each holding up to 4096 bytes of output, stored or
// LZ77-compressed with back-references whose offset field widens as the
// chunk's output grows.
#pragma once

#include <cstddef>

#include "engine/interfaces.h"

namespace enginelib::ntfs {

// Decompresses one compression unit from `input` into `output` (`outputSize`
// bytes, zeroed beforehand: chunks that end early leave zeros, as the
// filesystem reads them). False when a chunk is damaged: a back-reference
// before the chunk's start, or a chunk that runs past its input.
bool decompressLznt1(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize);

}  // namespace enginelib::ntfs
