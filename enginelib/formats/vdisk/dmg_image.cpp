/*
 * Opens a UDIF image as a disk that can be read at any offset. Opening goes from the trailer to
 * the property list, its block tables and the merged chunk map, then checks the data fork against
 * its CRC-32 when the trailer has one. Reads walk the sorted chunks, fill the gaps with zeros, and
 * take raw chunks from the file and compressed ones from a buffer that holds the last chunk
 * decoded. That buffer changes during reads, so reads of one disk must not run at the same time.
 */
#include "enginelib/formats/vdisk/dmg_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/inflater.h"
#include "enginelib/formats/vdisk/dmg_block_tables.h"
#include "enginelib/formats/vdisk/dmg_chunk_codecs.h"

namespace enginelib::vdisk {
namespace {

// The checksum is computed piece by piece, so its memory use does not grow with the data fork.
constexpr std::size_t kCrcPiece = 1 << 20;

class DmgDisk final : public VirtualDisk {
public:
    DmgDisk(IInStream& file, UInt64 fileSize, DmgDiskMap map, bool dataForkDamaged)
        : VirtualDisk(map.diskSize),
          m_file(&file),
          m_fileSize(fileSize),
          m_chunks(std::move(map.chunks)),
          m_dataForkDamaged(dataForkDamaged) {}

    HRESULT readAt(UInt64 offset, Byte* out, std::size_t count) override {
        // The data fork fails its checksum: no byte of it is handed back as
        // good.
        if (m_dataForkDamaged) {
            return kCorruptImage;
        }
        BoundedReader reader(*m_file.get(), m_fileSize);
        // Each pass serves one gap or one chunk. With chunks at 0 to 1000 and 3000 to 4000,
        // reading 500 bytes at 900 takes 100 from the first chunk, then 400 zeros from the gap.
        while (count > 0) {
            const DmgChunk* const chunk = chunkFrom(offset);
            if (chunk == nullptr || chunk->start > offset) {
                const UInt64 gapEnd = chunk == nullptr ? size() : chunk->start;
                const auto zeros = static_cast<std::size_t>(std::min<UInt64>(gapEnd - offset, count));
                std::memset(out, 0, zeros);
                out += zeros;
                offset += zeros;
                count -= zeros;
                continue;
            }
            const UInt64 within = offset - chunk->start;
            const auto piece = static_cast<std::size_t>(std::min<UInt64>(chunk->length - within, count));
            if (const HRESULT status = readChunk(reader, *chunk, within, out, piece); status != S_OK) {
                return status;
            }
            out += piece;
            offset += piece;
            count -= piece;
        }
        return S_OK;
    }

    HRESULT zerosAt(UInt64 offset, UInt64& count) override {
        const DmgChunk* const chunk = chunkFrom(offset);
        const UInt64 end = chunk == nullptr ? size() : chunk->start;
        // Zero means that offset lies in a chunk, or that the data fork is damaged. In the second
        // case even gaps are not offered as zeros, which sends the caller to readAt and its
        // kCorruptImage.
        count = !m_dataForkDamaged && end > offset ? end - offset : 0;
        return S_OK;
    }

private:
    // The first chunk that ends past `offset`, or null when none does.
    const DmgChunk* chunkFrom(UInt64 offset) const {
        // This finds the first chunk starting after offset; as chunks do not overlap, only the one
        // before it can hold offset. With chunks at 0 and 3000, each 1000 long, offset 500 gives
        // the first, 2000 the second and 5000 null.
        const auto found = std::upper_bound(m_chunks.begin(), m_chunks.end(), offset,
                                            [](UInt64 at, const DmgChunk& chunk) { return at < chunk.start; });
        if (found != m_chunks.begin()) {
            const DmgChunk& before = *(found - 1);
            if (offset - before.start < before.length) {
                return &before;
            }
        }
        return found == m_chunks.end() ? nullptr : &*found;
    }

    HRESULT readChunk(BoundedReader& reader, const DmgChunk& chunk, UInt64 within, Byte* out, std::size_t count) {
        if (chunk.kind == dmg_chunk::kRaw) {
            const HRESULT status = reader.readAt(chunk.fileOffset + within, out, count);
            // At open, S_FALSE says the file is not such an image; once the disk is open, stored
            // bytes that cannot be read are damage instead.
            return status == S_FALSE ? kCorruptImage : status;
        }
        if (const HRESULT status = decodeChunk(reader, chunk); status != S_OK) {
            return status;
        }
        // Stays inside the buffer because readAt cuts each piece at the chunk's end.
        std::memcpy(out, m_decoded.data() + within, count);
        return S_OK;
    }

    // Decodes the chunk into m_decoded, unless it is there: reads mostly come
    // in pieces smaller than a chunk.
    HRESULT decodeChunk(BoundedReader& reader, const DmgChunk& chunk) {
        if (m_decodedChunk == &chunk) {
            return S_OK;
        }
        // Cleared before the buffers change, so a decode that fails or throws cannot leave the old
        // chunk marked as present.
        m_decodedChunk = nullptr;
        // Refused before the stored bytes are read, which saves reading data that could not be
        // decoded.
        if (!isCompressedChunk(chunk.kind) || chunk.kind == dmg_chunk::kLzfse) {
            return kUnsupportedCompression;
        }
        m_stored.resize(static_cast<std::size_t>(chunk.storedSize));
        if (const HRESULT status = reader.readAt(chunk.fileOffset, m_stored.data(), m_stored.size()); status != S_OK) {
            return status == S_FALSE ? kCorruptImage : status;
        }
        // buildDmgDiskMap has held a compressed chunk's length to kMaxDmgChunkSize, which bounds
        // this buffer.
        m_decoded.resize(static_cast<std::size_t>(chunk.length));
        if (const HRESULT status =
                m_decoder.decode(chunk.kind, m_stored.data(), m_stored.size(), m_decoded.data(), m_decoded.size());
            status != S_OK) {
            return status;
        }
        m_decodedChunk = &chunk;
        return S_OK;
    }

    const ComPtr<IInStream> m_file;
    const UInt64 m_fileSize;
    const std::vector<DmgChunk> m_chunks;
    const bool m_dataForkDamaged;

    DmgChunkDecoder m_decoder;
    // Points into m_chunks, which is const and never moves its elements, so comparing addresses is
    // enough to recognise a chunk.
    const DmgChunk* m_decodedChunk = nullptr;
    std::vector<Byte> m_stored;
    std::vector<Byte> m_decoded;
};

HRESULT readPropertyList(BoundedReader& reader, const DmgTrailer& trailer, std::string& xml) {
    xml.resize(static_cast<std::size_t>(trailer.xmlLength));
    return reader.readAt(trailer.xmlOffset, xml.data(), xml.size());
}

// Whether the data fork's bytes match the CRC-32 the trailer records.
HRESULT checkDataFork(BoundedReader& reader, const DmgTrailer& trailer, bool& matches) {
    // A fork of 2.5 MiB is read as 1, 1 and 0.5 MiB. For an empty fork the loop does not run, and
    // the CRC stays 0.
    std::vector<Byte> piece(static_cast<std::size_t>(std::min<UInt64>(kCrcPiece, trailer.dataForkLength)));
    UInt32 crc = 0;
    for (UInt64 done = 0; done < trailer.dataForkLength;) {
        const auto count = static_cast<std::size_t>(std::min<UInt64>(piece.size(), trailer.dataForkLength - done));
        if (const HRESULT status = reader.readAt(trailer.dataForkOffset + done, piece.data(), count);
            status != S_OK) {
            return status;
        }
        crc = updateCrc32(crc, piece.data(), count);
        done += count;
    }
    matches = crc == trailer.dataForkCrc;
    return S_OK;
}

}  // namespace

HRESULT openDmgImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    DmgTrailer trailer;
    if (const HRESULT status = readDmgTrailer(reader, trailer); status != S_OK) {
        return status;
    }
    std::string xml;
    if (const HRESULT status = readPropertyList(reader, trailer, xml); status != S_OK) {
        return status;
    }
    std::vector<BlockTableBlob> tables;
    DmgDiskMap map;
    // Tables that cannot be read or merged mean the file is not taken as this format, which is not
    // a stream failure.
    if (!readBlockTableBlobs(xml, tables) || !buildDmgDiskMap(tables, trailer, map)) {
        return S_FALSE;
    }
    // Stays true when the trailer has no checksum, so such a disk is read without this test.
    bool dataForkIntact = true;
    // This reads the entire data fork, so it comes after the cheaper checks that may already
    // refuse the file.
    if (trailer.hasDataForkCrc) {
        if (const HRESULT status = checkDataFork(reader, trailer, dataForkIntact); status != S_OK) {
            return status;
        }
    }
    // A checksum mismatch still yields a disk, so that the reader above can list it and report its
    // data as damaged.
    disk = ComPtr<VirtualDisk>(new DmgDisk(file, fileSize, std::move(map), !dataForkIntact));
    return S_OK;
}

}  // namespace enginelib::vdisk
