/*
 * Checks the first header's signature and sizes, then finds by trial how the script's header is
 * packed. readLayout tries the separate form before the solid one, and each form runs the methods
 * one after another, each over a fresh InputWindow, until one fits. S_FALSE from the separate form
 * means that it does not fit and the solid one is next, while a failure of the stream ends the
 * search. What fits is left in the Layout, with dataStart counted to suit the form.
 */
#include "enginelib/formats/nsis/nsis_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::nsis {
namespace {

constexpr std::array<Byte, 16> kSignature{0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                          's',  'o',  'f',  't',  'I', 'n', 's', 't'};
constexpr UInt32 kNoCrc = 4;
constexpr UInt32 kCompressed = 0x80000000u;
// Headers of real installers are well under this.
constexpr UInt32 kMaxHeader = 64u << 20;
constexpr std::size_t kGrowth = 1 << 20;

// The likeliest method first, by the data's first byte: LZMA's properties
// byte, the bzip2 variant's block mark, or else deflate.
std::array<Method, 3> methodsToTry(Byte first) {
    if (first == 0x5D) {
        return {Method::kLzma, Method::kDeflate, Method::kBzip2};
    }
    if (first == 0x31) {
        return {Method::kBzip2, Method::kDeflate, Method::kLzma};
    }
    return {Method::kDeflate, Method::kLzma, Method::kBzip2};
}

// A failed read gives 0, which only means that deflate is tried first; the byte sets the order,
// not the choice.
Byte firstByte(BoundedReader& reader, UInt64 at) {
    Byte byte = 0;
    return reader.readAt(at, &byte, 1) == S_OK ? byte : Byte{0};
}

// The header compressed on its own, followed by each file's data.
HRESULT readSeparateHeader(BoundedReader& reader, UInt32 headerSize, Layout& layout) {
    Byte lengthBytes[4];
    if (const HRESULT read = reader.readAt(kFirstHeaderSize, lengthBytes, 4); read != S_OK) {
        return read;
    }
    const UInt32 length = le32(lengthBytes);
    const UInt64 start = kFirstHeaderSize + 4;
    const UInt64 stored = length & ~kCompressed;
    // Both terms are 64 bits wide, so a huge length cannot wrap past this check; a solid stream's
    // first bytes, read as a length, may be turned away here.
    if (start + stored > layout.end) {
        return S_FALSE;
    }
    layout.solid = false;
    layout.dataStart = start + stored;
    if ((length & kCompressed) == 0) {
        // A stored header has to match the first header's size exactly, else the solid form is
        // tried.
        if (stored != headerSize) {
            return S_FALSE;
        }
        layout.header.resize(headerSize);
        return reader.readAt(start, layout.header.data(), headerSize);
    }
    for (const Method method : methodsToTry(firstByte(reader, start))) {
        InputWindow window(reader, start, start + stored);
        const std::unique_ptr<Decompressor> decompressor = makeDecompressor(method, window);
        std::vector<Byte> header;
        Byte extra = 0;
        std::size_t more = 0;
        // The right method yields headerSize bytes and then ends at the next read; a stream with
        // even one byte more is not the header alone.
        if (decodeInto(*decompressor, headerSize, header) == DecodeStatus::kOk &&
            readExactly(*decompressor, &extra, 1, more) == DecodeStatus::kEnd) {
            layout.method = method;
            layout.header = std::move(header);
            return S_OK;
        }
        if (window.failure() != S_OK) {
            return window.failure();
        }
    }
    return S_FALSE;
}

// One stream holding the header's size, the header, then the files.
HRESULT readSolidHeader(BoundedReader& reader, UInt32 headerSize, Layout& layout) {
    for (const Method method : methodsToTry(firstByte(reader, kFirstHeaderSize))) {
        InputWindow window(reader, kFirstHeaderSize, layout.end);
        const std::unique_ptr<Decompressor> decompressor = makeDecompressor(method, window);
        Byte sizeBytes[4];
        std::size_t got = 0;
        std::vector<Byte> header;
        // The stream's first four bytes must repeat the header's size, which turns a wrong method
        // away before the whole header is decoded.
        if (readExactly(*decompressor, sizeBytes, 4, got) == DecodeStatus::kOk && got == 4 &&
            le32(sizeBytes) == headerSize && decodeInto(*decompressor, headerSize, header) == DecodeStatus::kOk) {
            layout.method = method;
            layout.solid = true;
            // Counted in decoded bytes: a 1000-byte header puts the first file at 1004.
            layout.dataStart = 4 + static_cast<UInt64>(headerSize);
            layout.header = std::move(header);
            return S_OK;
        }
        if (window.failure() != S_OK) {
            return window.failure();
        }
    }
    return S_FALSE;
}

}  // namespace

DecodeStatus decodeInto(Decompressor& decompressor, std::size_t size, std::vector<Byte>& out) {
    out.clear();
    while (out.size() < size) {
        const std::size_t before = out.size();
        // For 2.5 MiB the steps are 1 MiB, 1 MiB and 0.5 MiB.
        out.resize(before + std::min(kGrowth, size - before));
        std::size_t got = 0;
        const DecodeStatus status = readExactly(decompressor, out.data() + before, out.size() - before, got);
        out.resize(before + got);
        if (status != DecodeStatus::kOk) {
            return status;
        }
        if (got == 0) {
            return DecodeStatus::kDamaged;  // the input failed: the caller sees why
        }
    }
    return DecodeStatus::kOk;
}

HRESULT readLayout(BoundedReader& reader, Layout& layout) {
    std::array<Byte, kFirstHeaderSize> first{};
    if (const HRESULT read = reader.readAt(0, first.data(), first.size()); read != S_OK) {
        return read;
    }
    if (std::memcmp(first.data() + 4, kSignature.data(), kSignature.size()) != 0) {
        return S_FALSE;
    }
    const UInt32 flags = le32(first.data());
    const UInt32 headerSize = le32(first.data() + 20);
    const UInt64 blockSize = le32(first.data() + 24);
    const UInt64 checksum = (flags & kNoCrc) == 0 ? 4 : 0;
    // The block has to hold the first header and the checksum, or the subtraction below could
    // wrap.
    if (headerSize == 0 || headerSize > kMaxHeader || blockSize < kFirstHeaderSize + checksum) {
        return S_FALSE;
    }
    // A cut-off input ends the data early instead of failing here.
    layout.end = std::min(blockSize - checksum, reader.size());
    if (const HRESULT separate = readSeparateHeader(reader, headerSize, layout); separate != S_FALSE) {
        return separate;
    }
    return readSolidHeader(reader, headerSize, layout);
}

}  // namespace enginelib::nsis
