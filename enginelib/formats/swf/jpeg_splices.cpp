#include "enginelib/formats/swf/jpeg_splices.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"

namespace enginelib::swf {
namespace {

constexpr Byte kMarker = 0xFF;
constexpr Byte kStartOfImage = 0xD8;
constexpr Byte kEndOfImage = 0xD9;
constexpr Byte kStartOfScan = 0xDA;

bool isStandalone(Byte marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Reads up to 4 bytes at `offset` (fewer near `end`).
HRESULT peek(BoundedReader& reader, UInt64 offset, UInt64 end, Byte (&bytes)[4], std::size_t& count) {
    count = static_cast<std::size_t>(std::min<UInt64>(4, end - offset));
    return reader.readAt(offset, bytes, count);
}

}  // namespace

HRESULT jpegSplices(BoundedReader& reader, UInt64 offset, UInt64 length, std::vector<Splice>& splices) {
    const UInt64 end = offset + length;
    UInt64 position = offset;
    UInt64 pieceStart = offset;
    Byte bytes[4];
    std::size_t count = 0;
    // The markers before the scan are walked; the scan and what follows go
    // as they are, and so does anything that is not a marker.
    while (position < end) {
        if (const HRESULT read = peek(reader, position, end, bytes, count); read != S_OK) {
            return read;
        }
        if (count < 2 || bytes[0] != kMarker) {
            break;
        }
        const Byte marker = bytes[1];
        if (marker == kMarker) {
            position += 1;  // a fill byte
        } else if (marker == kEndOfImage && count == 4 && bytes[2] == kMarker && bytes[3] == kStartOfImage) {
            if (position > pieceStart) {
                splices.push_back(Splice::range(pieceStart, position - pieceStart));
            }
            // The start of image after the pair is the file's only one when
            // nothing came before.
            position += position == offset ? 2 : 4;
            pieceStart = position;
        } else if (marker == kStartOfImage) {
            // A second start of image (after the tables' own stream) goes.
            if (position > pieceStart) {
                splices.push_back(Splice::range(pieceStart, position - pieceStart));
                pieceStart = position + 2;
            }
            position += 2;
        } else if (marker == kStartOfScan || marker == kEndOfImage || isStandalone(marker)) {
            break;
        } else {
            if (count < 4) {
                break;
            }
            const UInt16 segment = be16(bytes + 2);
            if (segment < 2 || segment > end - position - 2) {
                break;
            }
            position += 2 + segment;
        }
    }
    if (end > pieceStart) {
        splices.push_back(Splice::range(pieceStart, end - pieceStart));
    }
    return S_OK;
}

HRESULT jpegSplicesWithTables(BoundedReader& reader, const std::vector<Splice>& tables, UInt64 offset,
                              UInt64 length, std::vector<Splice>& splices) {
    std::vector<Splice> image;
    if (const HRESULT walked = jpegSplices(reader, offset, length, image); walked != S_OK) {
        return walked;
    }
    if (tables.empty() || image.empty()) {
        splices = std::move(image);
        return S_OK;
    }
    std::vector<Splice> joined = tables;
    // The tables end with an end of image, the image starts with its start.
    Byte last[2];
    Splice& tail = joined.back();
    if (tail.length >= 2) {
        if (const HRESULT read = reader.readAt(tail.offset + tail.length - 2, last, 2); read != S_OK) {
            return read;
        }
        if (last[0] == kMarker && last[1] == kEndOfImage) {
            tail.length -= 2;
        }
    }
    Splice& head = image.front();
    Byte first[2];
    if (head.length >= 2) {
        if (const HRESULT read = reader.readAt(head.offset, first, 2); read != S_OK) {
            return read;
        }
        if (first[0] == kMarker && first[1] == kStartOfImage) {
            head.offset += 2;
            head.length -= 2;
        }
    }
    joined.insert(joined.end(), image.begin(), image.end());
    splices = std::move(joined);
    return S_OK;
}

}  // namespace enginelib::swf
