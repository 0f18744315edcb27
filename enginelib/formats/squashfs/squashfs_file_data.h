// A SquashFS file's data: its blocks one after another from its first
// block's offset (each compressed or stored, or a hole when its size is
// zero), then its tail from a fragment block. Each block goes through one
// reused buffer to the output; the last fragment block decoded is kept,
// since the small files sharing it usually come one after another.
#pragma once

#include <optional>
#include <vector>

#include "engine/interfaces.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/squashfs/squashfs_fragments.h"
#include "enginelib/formats/squashfs/squashfs_inodes.h"

namespace enginelib::squashfs {

class FileDataDecoder {
public:
    FileDataDecoder(BoundedReader& reader, const Superblock& superblock, const FragmentTable& fragments,
                    MetadataReader& metadata, BlockDecompressor& decompressor);

    // Writes the data of `file` to `out` (null: decode and drop it).
    ItemOutcome decode(const Inode& file, ISequentialOutStream* out);

private:
    ItemOutcome decodeBlocks(const Inode& file, ISequentialOutStream* out);
    ItemOutcome decodeTail(const Inode& file, ISequentialOutStream* out);
    // Reads and decodes the block of `sizeWord` at `offset` into `target`,
    // which must come out `expected` bytes long.
    HRESULT readBlock(UInt64 offset, UInt32 sizeWord, std::size_t expected, std::vector<Byte>& target);

    BoundedReader& m_reader;
    const Superblock& m_superblock;
    const FragmentTable& m_fragments;
    MetadataReader& m_metadata;
    BlockDecompressor& m_decompressor;
    std::vector<Byte> m_stored;
    std::vector<Byte> m_block;
    std::vector<Byte> m_sizeWords;
    // The fragment block decoded into m_fragment, as the table gave it.
    std::vector<Byte> m_fragment;
    std::optional<FragmentBlock> m_fragmentHeld;
};

}  // namespace enginelib::squashfs
