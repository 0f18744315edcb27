/*
 * Reads the fixed-size block at the end of the file and accepts it only if its signature, version
 * and size field match and the ranges it names fit before it. Callers either take the offsets from
 * readDmgTrailer or just ask isDmgByTrailer for a yes or no.
 */
#include "enginelib/formats/vdisk/dmg_trailer.h"

#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::vdisk {
namespace {

// All fields are big-endian.
constexpr UInt32 kVersion = 4;
constexpr UInt32 kCrc32Checksum = 2;
constexpr UInt32 kCrc32Bits = 32;

// `offset` and `length` name bytes of the file before the trailer.
bool liesBefore(UInt64 offset, UInt64 length, UInt64 trailerAt) {
    // Subtracting avoids a sum that could wrap around. With the trailer at 1000, offset 900 and
    // length 100 pass, while length 101 fails.
    return offset <= trailerAt && length <= trailerAt - offset;
}

}  // namespace

HRESULT readDmgTrailer(BoundedReader& reader, DmgTrailer& trailer) {
    if (reader.size() < kDmgTrailerSize) {
        return S_FALSE;
    }
    const UInt64 trailerAt = reader.size() - kDmgTrailerSize;
    std::array<Byte, kDmgTrailerSize> block{};
    if (const HRESULT status = reader.readAt(trailerAt, block.data(), block.size()); status != S_OK) {
        return status;
    }
    const Byte* const b = block.data();
    if (std::memcmp(b, "koly", 4) != 0 || be32(b + 4) != kVersion || be32(b + 8) != kDmgTrailerSize) {
        return S_FALSE;
    }
    // Filled in locally, so the caller's trailer changes only on S_OK.
    DmgTrailer read;
    read.dataForkOffset = be64(b + 24);
    read.dataForkLength = be64(b + 32);
    read.xmlOffset = be64(b + 216);
    read.xmlLength = be64(b + 224);
    read.hasDataForkCrc = be32(b + 80) == kCrc32Checksum && be32(b + 84) == kCrc32Bits;
    read.dataForkCrc = be32(b + 88);
    if (read.xmlLength == 0 || !liesBefore(read.xmlOffset, read.xmlLength, trailerAt) ||
        !liesBefore(read.dataForkOffset, read.dataForkLength, trailerAt)) {
        return S_FALSE;
    }
    trailer = read;
    return S_OK;
}

// A failed read also gives false here; callers that need the status use readDmgTrailer.
bool isDmgByTrailer(BoundedReader& reader) {
    DmgTrailer trailer;
    return readDmgTrailer(reader, trailer) == S_OK;
}

}  // namespace enginelib::vdisk
