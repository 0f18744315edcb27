// SquashFS metadata: the inode, directory and fragment tables are chains of
// blocks of at most 8 KiB each, every one stored after a two-byte header
// (its stored size, and whether it is compressed). A position in a table is
// a block's offset and an offset inside the decoded block; reads run on
// across blocks. Decoded blocks are kept for the listing, up to a bound.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/squashfs/squashfs_compressors.h"

namespace enginelib::squashfs {

inline constexpr std::size_t kMetadataBlockSize = 8192;

struct MetadataPosition {
    UInt64 block = 0;  // from the start of the image
    std::size_t offset = 0;
    // No block of this table starts at or after here.
    UInt64 tableEnd = 0;
};

class MetadataReader {
public:
    MetadataReader(BoundedReader& reader, BlockDecompressor& decompressor)
        : m_reader(reader), m_decompressor(decompressor) {}

    // Reads `size` bytes at `position` and moves it past them. S_FALSE when
    // the chain is damaged or ends first; otherwise the stream's status.
    HRESULT read(MetadataPosition& position, void* out, std::size_t size);

    // Moves `position` on by `size` bytes without copying them.
    HRESULT skip(MetadataPosition& position, std::size_t size) { return read(position, nullptr, size); }

private:
    struct Block {
        std::vector<Byte> data;
        UInt64 next = 0;  // where the following block's header is
    };

    HRESULT load(UInt64 offset, UInt64 tableEnd, const Block*& block);
    HRESULT decodeBlock(UInt64 offset, UInt64 tableEnd, Block& block);

    BoundedReader& m_reader;
    BlockDecompressor& m_decompressor;
    std::unordered_map<UInt64, std::unique_ptr<Block>> m_cache;
    std::vector<Byte> m_stored;
};

}  // namespace enginelib::squashfs
