// The compressors a SquashFS image names in its superblock, each behind one
// call that decodes a whole block (a metadata block, a data block or a
// fragment block) into a buffer of known size.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/win_types.h"

namespace enginelib::squashfs {

enum class CompressorId : UInt16 { kGzip = 1, kLzma = 2, kLzo = 3, kXz = 4, kLz4 = 5, kZstd = 6 };

class BlockDecompressor {
public:
    virtual ~BlockDecompressor() = default;

    // Decodes the block `input` into `output` (room for `capacity` bytes).
    // True with the decoded size in `produced`; false when the block is
    // damaged or decodes to more than `capacity`. Throws std::bad_alloc.
    virtual bool decompress(const Byte* input, std::size_t inputSize, Byte* output, std::size_t capacity,
                            std::size_t& produced) = 0;
};

// The decompressor of the compressor `id` names, or null for an id no
// SquashFS writer uses. Throws std::bad_alloc.
std::unique_ptr<BlockDecompressor> makeBlockDecompressor(UInt16 id);

}  // namespace enginelib::squashfs
