/*
 * Expands a compression unit chunk by chunk, each into its own 4096-byte slot of the output.
 * decompressLznt1 reads the two-byte chunk headers, copies stored chunks and hands the others to
 * decompressChunk, which gets only that chunk's input and slot, so a back-reference cannot reach
 * into an earlier chunk. Neither function fills what a short chunk leaves over; those bytes keep
 * what the caller put there.
 */
#include "enginelib/formats/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::ntfs {
namespace {

constexpr std::size_t kChunkOutput = 4096;

// One compressed chunk's tokens into `out` (up to kChunkOutput bytes).
bool decompressChunk(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    std::size_t inPos = 0;
    std::size_t outPos = 0;
    while (inPos < inSize && outPos < outSize) {
        const Byte flags = in[inPos++];
        for (int bit = 0; bit < 8 && inPos < inSize && outPos < outSize; ++bit) {
            if ((flags & (1 << bit)) == 0) {
                out[outPos++] = in[inPos++];
                continue;
            }
            if (inSize - inPos < 2) {
                return false;
            }
            const UInt16 token = le16(in + inPos);
            inPos += 2;
            // The more output the chunk holds, the more bits the offset takes.
            int offsetBits = 4;
            // At 16 bytes of output the offset still takes 4 bits, at 17 it takes 5, and near the
            // chunk's end 12. With no output yet, `reach` wraps round, and the test of outPos ends
            // the loop.
            for (std::size_t reach = outPos - 1; outPos > 0 && reach >= 0x10; reach >>= 1) {
                ++offsetBits;
            }
            const std::size_t lengthBits = 16 - offsetBits;
            const std::size_t back = (token >> lengthBits) + 1;
            // Token 0x1001 after 20 bytes of output has 5 offset bits and 11 length bits: back is
            // 2 + 1 = 3, length 1 + 3 = 4.
            std::size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            if (back > outPos) {
                return false;
            }
            length = std::min(length, outSize - outPos);
            // Byte by byte: a reference may overlap what it writes.
            for (std::size_t i = 0; i < length; ++i, ++outPos) {
                out[outPos] = out[outPos - back];
            }
        }
    }
    return true;
}

}  // namespace

bool decompressLznt1(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) {
    std::size_t inPos = 0;
    for (std::size_t outPos = 0; outPos < outputSize && inputSize - inPos >= 2; outPos += kChunkOutput) {
        const UInt16 header = le16(input + inPos);
        if (header == 0) {
            break;  // the end of the unit's data
        }
        inPos += 2;
        // The low 12 bits hold the size less one, so header 0xB003 announces a compressed chunk of
        // 4 bytes.
        const std::size_t size = (header & 0x0FFF) + 1;
        if (size > inputSize - inPos) {
            return false;
        }
        const std::size_t room = std::min(kChunkOutput, outputSize - outPos);
        if ((header & 0x8000) != 0) {
            if (!decompressChunk(input + inPos, size, output + outPos, room)) {
                return false;
            }
        } else {
            std::memcpy(output + outPos, input + inPos, std::min(size, room));
        }
        inPos += size;
    }
    return true;
}

}  // namespace enginelib::ntfs
