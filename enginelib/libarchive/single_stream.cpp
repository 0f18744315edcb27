/*
 * Decides from the first 14 bytes of a stream whether it can be the start of one given format.
 * isSingleStreamOf reads that prefix once and hands it to the check for the filter asked about; a
 * filter without a check here is answered with false. The checks test the length before they index
 * into the bytes, so a short stream is refused like any foreign one.
 */
#include "enginelib/libarchive/single_stream.h"

#include <array>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/stream_prefix.h"

namespace enginelib {
namespace {

bool isBzip2(const std::vector<unsigned char>& bytes) {
    constexpr std::array<unsigned char, 6> kBlock{0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    constexpr std::array<unsigned char, 6> kEnd{0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (!startsWith(bytes, {'B', 'Z', 'h'}) || bytes.size() < 10 || bytes[3] < '1' || bytes[3] > '9') {
        return false;
    }
    // Empty input compresses to a stream without blocks, where the end mark directly follows the
    // level digit; with the first test alone such a file would be refused.
    return std::equal(kBlock.begin(), kBlock.end(), bytes.begin() + 4) ||
           std::equal(kEnd.begin(), kEnd.end(), bytes.begin() + 4);
}

// The lzma_alone header has no magic; libarchive's own plausibility rules:
// a properties byte in range and a dictionary size that encoders write.
bool isLzmaAlone(const std::vector<unsigned char>& bytes) {
    // The byte packs three parameters as (pb * 5 + lp) * 9 + lc; their maxima 4, 4 and 8 give 224.
    constexpr unsigned char kMaxProperties = (4 * 5 + 4) * 9 + 8;
    if (bytes.size() < 14 || bytes[0] > kMaxProperties) {
        return false;
    }
    const UInt32 dictionary = le32(&bytes[1]);
    for (UInt32 power = 0x1000; power <= 0x08000000; power <<= 1) {
        if (dictionary == power) {
            return true;
        }
    }
    bool unknownSize = true;
    for (std::size_t i = 5; i < 13; ++i) {
        unknownSize = unknownSize && bytes[i] == 0xFF;
    }
    // XZ Utils shrinks the dictionary in whole MiB steps when memory is short.
    constexpr UInt32 kMiB = 1u << 20;
    // Lets through sizes that are no power of two, such as 5 MiB (0x00500000), but asks for more
    // evidence in return.
    return (bytes[0] == 0x5D || bytes[0] == 0x5E) && unknownSize && dictionary >= 3 * kMiB &&
           dictionary <= 0x03F00000 && dictionary % kMiB == 0;
}

bool isXz(const std::vector<unsigned char>& bytes) { return startsWith(bytes, {0xFD, '7', 'z', 'X', 'Z', 0x00}); }

bool isCompress(const std::vector<unsigned char>& bytes) {
    constexpr unsigned char kReservedBits = 0x60;
    constexpr unsigned char kMaxBitsMask = 0x1F;
    // A third byte of 0x90 passes with a code width of 16; 0x88 gives 8 and is refused.
    return startsWith(bytes, {0x1F, 0x9D}) && bytes.size() >= 3 && (bytes[2] & kReservedBits) == 0 &&
           (bytes[2] & kMaxBitsMask) >= 9 && (bytes[2] & kMaxBitsMask) <= 16;
}

}  // namespace

bool isSingleStreamOf(IInStream& stream, StreamFilter filter) {
    const std::vector<unsigned char> bytes = readPrefix(stream, 14);
    switch (filter) {
        case StreamFilter::Bzip2: return isBzip2(bytes);
        case StreamFilter::Lzma: return isLzmaAlone(bytes);
        case StreamFilter::Xz: return isXz(bytes);
        case StreamFilter::Compress: return isCompress(bytes);
        default: return false;
    }
}

}  // namespace enginelib
