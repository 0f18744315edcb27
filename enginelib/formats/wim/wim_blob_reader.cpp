/*
 * Streams a blob's bytes to a sink while hashing them, mapping the blob's range onto one or more
 * resources and each resource onto its chunks. read() wraps readRange(), which opens the resources
 * in turn and has readFromResource() deliver the part needed, either straight from the file or
 * through decodeChunk(). The open resource, its chunk table and the last decoded chunk are kept
 * between calls, so open() must succeed before the methods that use m_open run. The sink gets data
 * before the hash is checked, so what it took counts only once read() returns ok.
 */
#include "enginelib/formats/wim/wim_blob_reader.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/wim/match_copy.h"
#include "enginelib/formats/wim/sha1_digest.h"

namespace enginelib::wim {
namespace {

constexpr UInt32 kDefaultChunkSize = 32768;
constexpr UInt32 kMaxChunkSize = UInt32{1} << 21;
constexpr std::size_t kSolidHeaderSize = 16;
constexpr std::size_t kRawPiece = std::size_t{1} << 20;

ItemOutcome damaged() { return ItemOutcome::of(engine::kDataError); }

// A read of the file that came up short is damage; any other failure is the stream's.
ItemOutcome readFailure(HRESULT read) {
    return read == S_FALSE ? damaged() : ItemOutcome::streamFailure(read);
}

Compression solidCompression(UInt32 type) {
    switch (type) {
        case 0: return Compression::None;
        case 1: return Compression::Xpress;
        case 2: return Compression::Lzx;
        case 3: return Compression::Lzms;
        default: return Compression::Unknown;
    }
}

// Zero is ruled out first because it would pass the bit test. 32768 & 32767 gives 0, while 49152 &
// 49151 gives 32768.
bool isPowerOfTwo(UInt32 value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

BlobReader::BlobReader(BoundedReader& file, const Header& header, const ResourceTable& table)
    : m_file(file), m_header(header), m_table(table) {}

ItemOutcome BlobReader::read(const BlobLocation& blob, const DataSink& sink) {
    if (blob.elsewhere) {
        return ItemOutcome::of(engine::kUnavailable);
    }
    Sha1Digest digest;
    const ItemOutcome outcome = readRange(blob, [&](const Byte* data, std::size_t size) {
        digest.update(data, size);
        return sink(data, size);
    });
    // A failed read is reported ahead of the hash, which would cover only part of the data.
    if (!outcome.isOk()) {
        return outcome;
    }
    return digest.finish() == blob.hash ? ItemOutcome::ok() : ItemOutcome::of(engine::kCRCError);
}

ItemOutcome BlobReader::readRange(const BlobLocation& blob, const DataSink& sink) {
    UInt64 offset = blob.offset;
    UInt64 left = blob.size;
    // The sum is made in 64 bits, so a large firstResource does not wrap at 32.
    const UInt64 lastResource = UInt64{blob.firstResource} + blob.resourceCount;
    if (lastResource > m_table.resources.size()) {
        return damaged();
    }
    for (UInt32 index = blob.firstResource; index < lastResource && left > 0; ++index) {
        if (const ItemOutcome opened = open(index); !opened.isOk()) {
            return opened;
        }
        const UInt64 available = m_open->originalSize;
        // The offset counts through the blob's resources laid end to end. With resources of 100
        // and 50 bytes, offset 120 and size 20, the first is passed over, leaving offset 20, and
        // the second gives its bytes 20 to 39.
        if (offset >= available) {
            offset -= available;
            continue;
        }
        const UInt64 size = std::min(left, available - offset);
        if (const ItemOutcome piece = readFromResource(offset, size, sink); !piece.isOk()) {
            return piece;
        }
        left -= size;
        offset = 0;
    }
    // Data still owed when the resources run out means that they are shorter than the blob claims.
    return left == 0 ? ItemOutcome::ok() : damaged();
}

ItemOutcome BlobReader::readFromResource(UInt64 offset, UInt64 size, const DataSink& sink) {
    const OpenResource& resource = *m_open;
    if (resource.chunkSize == 0) {
        // Stored whole: read through in pieces.
        m_packed.resize(static_cast<std::size_t>(std::min<UInt64>(size, kRawPiece)));
        while (size > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<UInt64>(size, kRawPiece));
            if (const HRESULT read = m_file.readAt(resource.dataStart + offset, m_packed.data(), piece); read != S_OK) {
                return readFailure(read);
            }
            if (const HRESULT taken = sink(m_packed.data(), piece); taken != S_OK) {
                return ItemOutcome::streamFailure(taken);
            }
            offset += piece;
            size -= piece;
        }
        return ItemOutcome::ok();
    }
    while (size > 0) {
        // With 32768-byte chunks, offset 70000 falls in chunk 2 at byte 4464, so a full chunk
        // gives at most 28304 bytes before the loop moves on to chunk 3.
        const UInt64 chunk = offset / resource.chunkSize;
        if (const ItemOutcome decoded = decodeChunk(chunk); !decoded.isOk()) {
            return decoded;
        }
        const std::size_t within = static_cast<std::size_t>(offset % resource.chunkSize);
        const std::size_t piece = static_cast<std::size_t>(std::min<UInt64>(size, m_chunkLength - within));
        if (const HRESULT taken = sink(m_chunk.data() + within, piece); taken != S_OK) {
            return ItemOutcome::streamFailure(taken);
        }
        offset += piece;
        size -= piece;
    }
    return ItemOutcome::ok();
}

ItemOutcome BlobReader::open(UInt32 index) {
    if (m_open && m_open->index == index) {
        return ItemOutcome::ok();
    }
    // Both are dropped before anything can fail: a resource that does not open leaves none open,
    // and a chunk number from the old resource cannot match one in the new.
    m_open.reset();
    m_decodedChunk.reset();
    const ResourceHeader& resource = m_table.resources[index];
    // Subtracting after the offset is checked avoids the wrap that offset plus storedSize could
    // give.
    if (resource.offset > m_file.size() || m_file.size() - resource.offset < resource.storedSize) {
        return damaged();
    }
    if (resource.flags & kResourceSolid) {
        Byte solid[kSolidHeaderSize];
        if (resource.storedSize < kSolidHeaderSize) {
            return damaged();
        }
        if (const HRESULT read = m_file.readAt(resource.offset, solid, sizeof solid); read != S_OK) {
            return readFailure(read);
        }
        // The solid header holds the original size at byte 0, the chunk size at 8 and the
        // compression type at 12; the chunk table follows it.
        const ItemOutcome opened = openChunked(resource, le64(solid), solidCompression(le32(solid + 12)),
                                               le32(solid + 8), resource.offset + kSolidHeaderSize, true);
        if (opened.isOk()) {
            // openChunked() is not told the index, so it is set here; without it the test at the
            // top of open() would compare against 0.
            m_open->index = index;
        }
        return opened;
    }
    if (resource.flags & kResourceCompressed) {
        const UInt32 chunkSize = m_header.chunkSize != 0 ? m_header.chunkSize : kDefaultChunkSize;
        const ItemOutcome opened =
            openChunked(resource, resource.originalSize, m_header.compression, chunkSize, resource.offset, false);
        if (opened.isOk()) {
            m_open->index = index;
        }
        return opened;
    }
    if (resource.originalSize != resource.storedSize) {
        return damaged();
    }
    // A chunk size of 0 marks a resource stored whole, which readFromResource() reads without
    // decodeChunk().
    m_open = OpenResource{index, Compression::None, resource.originalSize, 0, resource.offset, {}};
    return ItemOutcome::ok();
}

ItemOutcome BlobReader::openChunked(const ResourceHeader& resource, UInt64 originalSize, Compression compression,
                                    UInt32 chunkSize, UInt64 tableStart, bool sizesInTable) {
    if (compression == Compression::Lzms || compression == Compression::Unknown) {
        return ItemOutcome::of(engine::kUnsupportedMethod);
    }
    if (!isPowerOfTwo(chunkSize)) {
        return damaged();
    }
    if (chunkSize > kMaxChunkSize || (compression == Compression::Xpress && chunkSize > XpressDecoder::kMaxChunk)) {
        return ItemOutcome::of(engine::kUnsupportedMethod);
    }
    if (compression == Compression::Lzx) {
        // Made anew for each LZX resource because it depends on the chunk size; the XPRESS decoder
        // is built once and kept.
        m_lzx = LzxDecoder::forChunkSize(chunkSize);
        if (!m_lzx) {
            return ItemOutcome::of(engine::kUnsupportedMethod);
        }
    }
    const UInt64 chunks = originalSize / chunkSize + (originalSize % chunkSize != 0 ? 1 : 0);
    const std::size_t entrySize = !sizesInTable && originalSize > 0xFFFFFFFFull ? 8 : 4;
    // A plain resource leaves out the first chunk's start, which is 0, while a solid one lists
    // every chunk's size. So 100000 bytes in 32768-byte chunks make 4 chunks, with 3 entries or 4.
    const UInt64 entries = sizesInTable ? chunks : (chunks > 0 ? chunks - 1 : 0);
    const UInt64 resourceEnd = resource.offset + resource.storedSize;
    // Dividing the space left, rather than multiplying the entries, cannot overflow, and it bounds
    // the table before memory is taken for it.
    if (tableStart > resourceEnd || entries > (resourceEnd - tableStart) / entrySize) {
        return damaged();
    }
    std::vector<Byte> table(static_cast<std::size_t>(entries * entrySize));
    if (const HRESULT read = m_file.readAt(tableStart, table.data(), table.size()); read != S_OK) {
        return readFailure(read);
    }
    OpenResource open;
    open.compression = compression;
    open.originalSize = originalSize;
    open.chunkSize = chunkSize;
    open.dataStart = tableStart + table.size();
    const UInt64 dataSize = resourceEnd - open.dataStart;
    open.chunkStarts.resize(static_cast<std::size_t>(chunks) + 1);
    const auto entry = [&](UInt64 index) {
        const Byte* at = table.data() + index * entrySize;
        return entrySize == 8 ? le64(at) : UInt64{le32(at)};
    };
    for (UInt64 chunk = 1; chunk <= chunks; ++chunk) {
        UInt64 start = 0;
        if (sizesInTable) {
            // Sizes add up to starts: 500 and 300 give 0, 500 and 800.
            start = open.chunkStarts[chunk - 1] + entry(chunk - 1);
        } else {
            // The table gives no end for the last chunk, so it ends where the resource's data
            // does.
            start = chunk < chunks ? entry(chunk - 1) : dataSize;
        }
        // Starts that never go back and stay within the data let decodeChunk() subtract neighbours
        // without wrapping.
        if (start < open.chunkStarts[chunk - 1] || start > dataSize) {
            return damaged();
        }
        open.chunkStarts[chunk] = start;
    }
    m_open = std::move(open);
    return ItemOutcome::ok();
}

ItemOutcome BlobReader::decodeChunk(UInt64 chunk) {
    if (m_decodedChunk == chunk) {
        return ItemOutcome::ok();
    }
    // Cleared before m_chunk is overwritten, so that a failed decode is not later taken for the
    // chunk held before.
    m_decodedChunk.reset();
    const OpenResource& resource = *m_open;
    const UInt64 chunkOffset = chunk * resource.chunkSize;
    // The last chunk may be short: of 100000 bytes in 32768-byte chunks, chunk 3 holds 1696.
    const std::size_t outSize = static_cast<std::size_t>(std::min<UInt64>(resource.chunkSize, resource.originalSize - chunkOffset));
    const UInt64 packedSize = resource.chunkStarts[chunk + 1] - resource.chunkStarts[chunk];
    if (packedSize > outSize || packedSize == 0) {
        return damaged();
    }
    // The slack is room for copyMatch() to spill into; m_chunkLength leaves it out, so it never
    // reaches a sink.
    m_chunk.resize(outSize + kMatchSlack);
    const UInt64 packedAt = resource.dataStart + resource.chunkStarts[chunk];
    if (packedSize == outSize || resource.compression == Compression::None) {
        // Stored as it is: compressing did not shrink it.
        if (packedSize != outSize) {
            return damaged();
        }
        if (const HRESULT read = m_file.readAt(packedAt, m_chunk.data(), outSize); read != S_OK) {
            return readFailure(read);
        }
    } else {
        m_packed.resize(static_cast<std::size_t>(packedSize));
        if (const HRESULT read = m_file.readAt(packedAt, m_packed.data(), m_packed.size()); read != S_OK) {
            return readFailure(read);
        }
        bool decoded = false;
        if (resource.compression == Compression::Xpress) {
            if (!m_xpress) {
                m_xpress.emplace();
            }
            decoded = m_xpress->decode(m_packed.data(), m_packed.size(), m_chunk.data(), outSize);
        } else {
            decoded = m_lzx->decode(m_packed.data(), m_packed.size(), m_chunk.data(), outSize);
        }
        if (!decoded) {
            return damaged();
        }
    }
    m_chunkLength = outSize;
    m_decodedChunk = chunk;
    return ItemOutcome::ok();
}

}  // namespace enginelib::wim
