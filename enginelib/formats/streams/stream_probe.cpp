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

}  // namespace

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
            return CompressedStream::kNone;
        }
        offset += kSkippableHeaderSize + le32(header.data() + 4);
    }
    return CompressedStream::kNone;
}

}  // namespace enginelib::streams
