// The on-disk structures of a WIM image: the header, the resource headers
// it and the resource table hold, and the table's entries (one per blob,
// found by the SHA-1 of its data).
#pragma once

#include <array>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "platform/win_types.h"

namespace enginelib::wim {

constexpr std::size_t kHashSize = 20;
using Hash = std::array<Byte, kHashSize>;

enum class Compression { None, Xpress, Lzx, Lzms, Unknown };

// Resource flags.
constexpr Byte kResourceFree = 0x01;
constexpr Byte kResourceMetadata = 0x02;
constexpr Byte kResourceCompressed = 0x04;
constexpr Byte kResourceSpanned = 0x08;
constexpr Byte kResourceSolid = 0x10;

// A solid resource's own entry gives this as its size; the blobs in it
// have entries of their own that place them inside its data.
constexpr UInt64 kSolidResourceSize = 0x100000000ull;

struct ResourceHeader {
    UInt64 storedSize = 0;  // in the file (56 bits)
    Byte flags = 0;
    UInt64 offset = 0;
    UInt64 originalSize = 0;
};

struct Header {
    UInt32 flags = 0;
    UInt32 chunkSize = 0;
    UInt16 partNumber = 1;
    UInt16 totalParts = 1;
    UInt32 imageCount = 0;
    ResourceHeader resourceTable;
    Compression compression = Compression::None;
};

struct TableEntry {
    ResourceHeader resource;
    UInt16 partNumber = 1;
    Hash hash{};
};

constexpr std::size_t kHeaderSize = 208;
constexpr std::size_t kTableEntrySize = 50;

ResourceHeader decodeResourceHeader(const Byte* bytes);

// S_OK and the header; S_FALSE when the file does not begin with a WIM
// header; otherwise the stream's failure.
HRESULT readHeader(BoundedReader& file, Header& header);

bool isZeroHash(const Hash& hash);

const char* compressionName(Compression compression);

}  // namespace enginelib::wim
