#include "enginelib/formats/streams/stream_probe.h"

#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::streams {
namespace {

constexpr UInt32 kZstdMagic = 0xFD2FB528;
constexpr UInt32 kLz4Magic = 0x184D2204;
// Skippable frames, shared by zstd and lz4: magic 0x184D2A50 to 0x184D2A5F,
// then the length of what they hold.
constexpr UInt32 kSkippableMask = 0xFFFFFFF0;
constexpr UInt32 kSkippableMagic = 0x184D2A50;
constexpr std::size_t kSkippableHeaderSize = 8;
// Beyond this many skippable frames, it is not worth looking further.
constexpr int kMaxSkippableFrames = 16;
constexpr char kLzipMagic[] = "LZIP";
constexpr Byte kLzipVersion = 1;

// An LZMA properties byte encodes lc < 9, lp < 5 and pb < 5.
constexpr Byte kPropertiesLimit = 9 * 5 * 5;
// The dictionary sizes LZMA encoders write: from 4 KiB to 1.5 GiB, a power
// of two, three times one, or (from 4 MiB) a whole number of MiB.
constexpr UInt32 kMinDictionarySize = UINT32_C(1) << 12;
constexpr UInt32 kMaxDictionarySize = UINT32_C(3) << 29;

bool isEncoderDictionarySize(UInt32 size) {
    const auto powerOfTwo = [](UInt32 value) { return (value & (value - 1)) == 0; };
    const bool rounded = powerOfTwo(size) || (size % 3 == 0 && powerOfTwo(size / 3)) ||
                         (size >= (UINT32_C(4) << 20) && size % (UINT32_C(1) << 20) == 0);
    return size >= kMinDictionarySize && size <= kMaxDictionarySize && rounded;
}
// No encoder writes a size this large; random bytes mostly would.
constexpr UInt64 kMaxPlausibleSize = UInt64{1} << 48;

}  // namespace

std::optional<Lzma86Header> readLzma86Header(BoundedReader& reader) {
    // The header and the first byte of the LZMA data, always zero: the
    // range decoder's first byte.
    std::array<Byte, Lzma86Header::kSize + 1> bytes{};
    if (reader.readAt(0, bytes.data(), bytes.size()) != S_OK) {
        return std::nullopt;
    }
    Lzma86Header header;
    header.x86 = bytes[0] == 1;
    header.properties = bytes[1];
    header.dictionarySize = le32(bytes.data() + 2);
    header.size = le64(bytes.data() + 6);
    const bool plausibleSize = header.size < kMaxPlausibleSize || header.size == Lzma86Header::kUnknownSize;
    if (bytes[0] > 1 || header.properties >= kPropertiesLimit || !isEncoderDictionarySize(header.dictionarySize) ||
        !plausibleSize || bytes[Lzma86Header::kSize] != 0) {
        return std::nullopt;
    }
    return header;
}

CompressedStream probeCompressedStream(BoundedReader& reader) {
    std::array<Byte, kSkippableHeaderSize> header{};
    if (reader.readAt(0, header.data(), 5) == S_OK && std::memcmp(header.data(), kLzipMagic, 4) == 0 &&
        header[4] == kLzipVersion) {
        return CompressedStream::kLzip;
    }
    UInt64 offset = 0;
    for (int frame = 0; frame <= kMaxSkippableFrames; ++frame) {
        if (reader.readAt(offset, header.data(), 4) != S_OK) {
            return CompressedStream::kNone;
        }
        const UInt32 magic = le32(header.data());
        if (magic == kZstdMagic) {
            return CompressedStream::kZstd;
        }
        if (magic == kLz4Magic) {
            return CompressedStream::kLz4;
        }
        if ((magic & kSkippableMask) != kSkippableMagic ||
            reader.readAt(offset, header.data(), header.size()) != S_OK) {
            break;
        }
        offset += kSkippableHeaderSize + le32(header.data() + 4);
    }
    return readLzma86Header(reader) ? CompressedStream::kLzma86 : CompressedStream::kNone;
}

}  // namespace enginelib::streams
