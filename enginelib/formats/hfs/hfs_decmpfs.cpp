/*
 * Finds the decmpfs attributes of an HFS+ volume and writes out the file contents they describe.
 * readCompressionAttributes gathers the raw attribute bytes by file id, compressionOf reads type
 * and size from their header, and writeDecompressed chooses the source by type: the attribute
 * itself, or blocks in the resource fork. Inline zlib data and resource blocks both go through
 * writeChunk, which copies stored bytes or passes the rest to writeZlib. Output is written as it
 * is decoded, so a failure can come after part of the data has gone out.
 */
#include "enginelib/formats/hfs/hfs_decmpfs.h"

#include <zlib.h>

#include <array>
#include <string_view>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/inflater.h"
#include "enginelib/core/output_writes.h"

namespace enginelib::hfs {
namespace {

constexpr UInt32 kMagic = 0x636D7066;  // "fpmc" as stored, "cmpf" read little-endian
constexpr std::size_t kHeaderSize = 16;
constexpr UInt32 kInlineRecord = 0x10;
constexpr std::size_t kAttributeHeader = 16;
constexpr UInt64 kBlockSize = 65536;
// A block stored as it is, not deflated, starts with this byte.
constexpr Byte kStoredBlock = 0xFF;
constexpr std::u16string_view kAttributeName = u"com.apple.decmpfs";

enum Method : UInt32 {
    kInlineStored = 1,
    kInlineZlib = 3,
    kResourceZlib = 4,
};

// With no output stream the data is still decoded and checked, just not written.
HRESULT emit(ISequentialOutStream* out, const Byte* data, std::size_t size) {
    return out != nullptr && size > 0 ? writeAll(*out, data, size) : S_OK;
}

// One zlib stream (its two-byte header, deflate, the Adler-32 of the
// data) that must give exactly `expected` bytes.
ItemOutcome writeZlib(const Byte* in, std::size_t inSize, UInt64 expected, ISequentialOutStream* out) {
    // Two header bytes and four of Adler-32 make 6 the least size. The method must be deflate, the
    // header a multiple of 31 (0x78 0x9C is 30876 = 31 * 996), and no preset dictionary may be
    // asked for.
    if (inSize < 6 || (in[0] & 0x0F) != 8 || (in[0] << 8 | in[1]) % 31 != 0 || (in[1] & 0x20) != 0) {
        return ItemOutcome::of(engine::kDataError);
    }
    const std::unique_ptr<Inflater> inflater = makeInflater(preferredInflaterKind());
    std::array<Byte, 65536> buffer;
    const Byte* next = in + 2;
    // The Adler-32 is kept from the inflater, which also leaves four readable bytes behind `next`
    // wherever decoding ends.
    std::size_t left = inSize - 2 - 4;
    UInt64 produced = 0;
    uLong adler = adler32(0, nullptr, 0);
    for (;;) {
        const InflateStep step = inflater->inflate(next, left, buffer.data(), buffer.size());
        next += step.consumed;
        left -= step.consumed;
        produced += step.produced;
        // Tested before the write, so no more than `expected` bytes reach the output, however far
        // the stream would expand.
        if (step.status == InflateStatus::kDamaged || produced > expected) {
            return ItemOutcome::of(engine::kDataError);
        }
        adler = adler32(adler, buffer.data(), static_cast<uInt>(step.produced));
        if (const HRESULT written = emit(out, buffer.data(), step.produced); written != S_OK) {
            return ItemOutcome::streamFailure(written);
        }
        if (step.status == InflateStatus::kEnd) {
            // The inflater can take in bytes past the end of the deflate data; giving them back
            // puts `next` on the Adler-32.
            next -= step.returned;
            break;
        }
    }
    const bool whole = produced == expected && be32(next) == static_cast<UInt32>(adler);
    return ItemOutcome::of(whole ? engine::kOK : engine::kDataError);
}

// A block or an inline stream: stored after a marker byte, or zlib.
ItemOutcome writeChunk(const Byte* data, std::size_t size, UInt64 expected, ISequentialOutStream* out) {
    // A zlib stream has 8 in the low four bits of its first byte, so a marker with 15 there cannot
    // be mistaken for one. An empty chunk falls through to writeZlib, which refuses it as too
    // short.
    if (size > 0 && (data[0] == kStoredBlock || (data[0] & 0x0F) == 0x0F)) {
        // The marker byte is not data: a full stored block of 65536 bytes takes 65537.
        if (size - 1 != expected) {
            return ItemOutcome::of(engine::kDataError);
        }
        return ItemOutcome::of(engine::kOK, emit(out, data + 1, size - 1));
    }
    return writeZlib(data, size, expected, out);
}

ItemOutcome writeFromResource(BoundedReader& image, const Volume& volume, const Fork& resource, UInt64 size,
                              ISequentialOutStream* out) {
    std::array<Byte, 16> header{};
    if (const HRESULT read = readFork(image, volume.geometry(), resource, 0, header.data(), header.size());
        read != S_OK) {
        // S_FALSE is reported as damaged data alone; any other status is passed on as the stream's
        // own failure.
        return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
    }
    // The one resource holding the blocks: its table, a count then an
    // offset and size per block, from just after its length.
    const UInt64 tableAt = UInt64{be32(header.data())} + 4;
    std::array<Byte, 4> countBytes{};
    if (readFork(image, volume.geometry(), resource, tableAt, countBytes.data(), countBytes.size()) != S_OK) {
        return ItemOutcome::of(engine::kDataError);
    }
    const UInt64 blocks = le32(countBytes.data());
    // The count must be the size in blocks, rounded up: 100000 bytes need 2. Holding the table to
    // the fork and the image keeps a false count from sizing the allocation below.
    if (blocks != (size + kBlockSize - 1) / kBlockSize || blocks * 8 > resource.logicalSize ||
        blocks * 8 > image.size()) {
        return ItemOutcome::of(engine::kDataError);
    }
    std::vector<Byte> table(static_cast<std::size_t>(blocks * 8));
    if (readFork(image, volume.geometry(), resource, tableAt + 4, table.data(), table.size()) != S_OK) {
        return ItemOutcome::of(engine::kDataError);
    }
    std::vector<Byte> block;
    for (UInt64 k = 0; k < blocks; ++k) {
        const UInt64 offset = le32(table.data() + 8 * k);
        const UInt32 length = le32(table.data() + 8 * k + 4);
        // A deflated block can grow a little past the data it holds.
        if (length > 2 * kBlockSize) {
            return ItemOutcome::of(engine::kDataError);
        }
        block.resize(length);
        // Block offsets count from the position of the block count, not from the start of the
        // fork.
        const HRESULT read = readFork(image, volume.geometry(), resource, tableAt + offset, block.data(), length);
        if (read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        // Each block but the last holds 65536 bytes; for 100000 bytes the second must give 34464.
        const UInt64 expected = std::min(kBlockSize, size - k * kBlockSize);
        const ItemOutcome written = writeChunk(block.data(), block.size(), expected, out);
        if (!written.isOk()) {
            return written;
        }
    }
    return ItemOutcome::ok();
}

}  // namespace

HRESULT readCompressionAttributes(BoundedReader& image, const Volume& volume, CompressionAttributes& attributes) {
    // Classic volumes are not searched, and an empty attributes fork has no header node to read.
    if (volume.classic() || volume.attributes().logicalSize == 0) {
        return S_OK;
    }
    const HRESULT visited =
        visitLeafRecords(image, volume.geometry(), volume.attributes(), KeyStyle::Plus, [&](const LeafRecord& record) {
            // Key: a pad, the file id, the start block, the name.
            if (record.keyLength < 12 || record.dataLength < kAttributeHeader) {
                return;
            }
            const std::size_t units = be16(record.key + 10);
            // Comparing the lengths first keeps the loop below within both names.
            if (units != kAttributeName.size() || 12 + 2 * units > record.keyLength) {
                return;
            }
            for (std::size_t i = 0; i < units; ++i) {
                if (be16(record.key + 12 + 2 * i) != kAttributeName[i]) {
                    return;
                }
            }
            const std::size_t size = be32(record.data + 12);
            // Only a value held in the record itself is taken. The subtraction cannot wrap, as the
            // record was found to hold at least the 16 header bytes.
            if (be32(record.data) != kInlineRecord || size > record.dataLength - kAttributeHeader) {
                return;
            }
            const Byte* data = record.data + kAttributeHeader;
            // The bytes are copied because the record's pointers do not outlast the callback.
            attributes[be32(record.key + 2)].assign(data, data + size);
        });
    // A damaged tree is no failure here: the attributes found before the damage are kept.
    return visited == S_FALSE ? S_OK : visited;
}

std::optional<Compression> compressionOf(const std::vector<Byte>& attribute) {
    // These fields are little-endian, unlike the big-endian records around them.
    if (attribute.size() < kHeaderSize || le32(attribute.data()) != kMagic) {
        return std::nullopt;
    }
    return Compression{le32(attribute.data() + 4), le64(attribute.data() + 8)};
}

ItemOutcome writeDecompressed(BoundedReader& image, const Volume& volume, const std::vector<Byte>& attribute,
                              const Fork& resource, ISequentialOutStream* out) {
    // Must come first: it proves that the attribute holds the whole header, so the size computed
    // below cannot wrap.
    const std::optional<Compression> compression = compressionOf(attribute);
    if (!compression) {
        return ItemOutcome::of(engine::kDataError);
    }
    const Byte* data = attribute.data() + kHeaderSize;
    const std::size_t size = attribute.size() - kHeaderSize;
    switch (compression->type) {
        case kInlineStored:
            if (size != compression->size) {
                return ItemOutcome::of(engine::kDataError);
            }
            return ItemOutcome::of(engine::kOK, emit(out, data, size));
        case kInlineZlib: return writeChunk(data, size, compression->size, out);
        case kResourceZlib: return writeFromResource(image, volume, resource, compression->size, out);
        default: return ItemOutcome::of(engine::kUnsupportedMethod);
    }
}

}  // namespace enginelib::hfs
