// Reads the data of blobs: from resources stored as they are, or cut in
// chunks (a table of where each chunk lies, then the chunks, each
// compressed or stored when compressing did not shrink it), alone or solid
// (several blobs sharing one resource with a chunk size of its own). The
// last chunk read stays decoded, so blobs that share it, as small blobs in
// a solid resource do, decode it once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/wim/lzx_decoder.h"
#include "enginelib/formats/wim/wim_resource_table.h"
#include "enginelib/formats/wim/xpress_decoder.h"

namespace enginelib::wim {

// Takes each piece of a blob's data: S_OK, or a failure that ends the read.
using DataSink = std::function<HRESULT(const Byte* data, std::size_t size)>;

class BlobReader {
public:
    BlobReader(BoundedReader& file, const Header& header, const ResourceTable& table);

    // Streams the blob's data into `sink` and checks it against its hash:
    // ok(), kDataError when a resource is damaged, kCRCError when the data
    // does not match its hash, kUnsupportedMethod for a compression not
    // decoded here, kUnavailable when it is in another part, or the
    // failure of the stream or the sink.
    ItemOutcome read(const BlobLocation& blob, const DataSink& sink);

private:
    // One resource, with where its chunks lie.
    struct OpenResource {
        UInt32 index = 0;
        Compression compression = Compression::None;
        UInt64 originalSize = 0;
        UInt32 chunkSize = 0;
        UInt64 dataStart = 0;  // in the file
        // Where each chunk begins relative to dataStart, and where the last ends.
        std::vector<UInt64> chunkStarts;
    };

    ItemOutcome readRange(const BlobLocation& blob, const DataSink& sink);
    ItemOutcome readFromResource(UInt64 offset, UInt64 size, const DataSink& sink);
    ItemOutcome open(UInt32 index);
    ItemOutcome openChunked(const ResourceHeader& resource, UInt64 originalSize, Compression compression,
                            UInt32 chunkSize, UInt64 tableStart, bool sizesInTable);
    ItemOutcome decodeChunk(UInt64 chunk);

    BoundedReader& m_file;
    const Header& m_header;
    const ResourceTable& m_table;
    std::optional<OpenResource> m_open;
    std::optional<UInt64> m_decodedChunk;  // of m_open
    std::vector<Byte> m_packed;
    std::vector<Byte> m_chunk;
    std::size_t m_chunkLength = 0;
    std::optional<XpressDecoder> m_xpress;
    std::optional<LzxDecoder> m_lzx;
};

}  // namespace enginelib::wim
