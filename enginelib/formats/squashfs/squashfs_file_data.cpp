/*
 * Turns a file inode into its bytes, in file order: decode writes the listed blocks first, then
 * the tail held in a fragment block. The inode gives only the first block's offset, so
 * decodeBlocks finds the later ones by adding up the stored sizes before them. S_FALSE from a
 * helper means damage and becomes kDataError with S_OK as its status, while other read statuses
 * are passed along and write errors go through streamFailure. The buffers are members reused
 * between blocks and files, so calls on one decoder must not overlap.
 */
#include "enginelib/formats/squashfs/squashfs_file_data.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/output_writes.h"

namespace enginelib::squashfs {
namespace {

// Block sizes are read from the inode table this many at a time.
constexpr std::size_t kSizeWordsPerRead = 2048;

HRESULT writeOut(ISequentialOutStream* out, const Byte* data, std::size_t size) {
    return out != nullptr ? writeAll(*out, data, size) : S_OK;
}

}  // namespace

FileDataDecoder::FileDataDecoder(BoundedReader& reader, const Superblock& superblock, const FragmentTable& fragments,
                                 MetadataReader& metadata, BlockDecompressor& decompressor)
    : m_reader(reader),
      m_superblock(superblock),
      m_fragments(fragments),
      m_metadata(metadata),
      m_decompressor(decompressor) {}

ItemOutcome FileDataDecoder::decode(const Inode& file, ISequentialOutStream* out) {
    const ItemOutcome blocks = decodeBlocks(file, out);
    // With 131072-byte blocks, a file of 300000 bytes has two full blocks and 37856 bytes left.
    // Without a fragment, decodeBlocks has already written those as a third block, so nothing
    // remains to do here.
    if (!blocks.isOk() || file.fragment == kNoFragment || file.fileSize % m_superblock.blockSize == 0) {
        return blocks;
    }
    return decodeTail(file, out);
}

HRESULT FileDataDecoder::readBlock(UInt64 offset, UInt32 sizeWord, std::size_t expected, std::vector<Byte>& target) {
    const UInt32 storedSize = sizeWord & kBlockSizeMask;
    // The offset is tested before it is subtracted, since the unsigned difference would wrap for
    // an offset past the image.
    if (storedSize > m_superblock.blockSize || offset > m_superblock.bytesUsed ||
        storedSize > m_superblock.bytesUsed - offset) {
        return S_FALSE;
    }
    target.resize(m_superblock.blockSize);
    if ((sizeWord & kBlockStoredFlag) != 0) {
        if (storedSize != expected) {
            return S_FALSE;
        }
        return m_reader.readAt(offset, target.data(), storedSize);
    }
    m_stored.resize(storedSize);
    if (const HRESULT read = m_reader.readAt(offset, m_stored.data(), storedSize); read != S_OK) {
        return read;
    }
    std::size_t produced = 0;
    if (!m_decompressor.decompress(m_stored.data(), storedSize, target.data(), target.size(), produced)) {
        return S_FALSE;
    }
    // The reused buffer may still hold an earlier block, so accepting a short result would let old
    // bytes through to the output.
    return produced == expected ? S_OK : S_FALSE;
}

ItemOutcome FileDataDecoder::decodeBlocks(const Inode& file, ISequentialOutStream* out) {
    const UInt32 blockSize = m_superblock.blockSize;
    const UInt64 blockCount = blockCountOf(file, blockSize);
    MetadataPosition sizes = file.blockSizes;
    UInt64 offset = file.blocksStart;
    // The metadata read moves `sizes` on, so each batch continues where the last ended: 5000
    // blocks take reads of 2048, 2048 and 904 words.
    for (UInt64 first = 0; first < blockCount; first += kSizeWordsPerRead) {
        const std::size_t count = static_cast<std::size_t>(std::min<UInt64>(kSizeWordsPerRead, blockCount - first));
        m_sizeWords.resize(count * 4);
        if (const HRESULT read = m_metadata.read(sizes, m_sizeWords.data(), m_sizeWords.size()); read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const UInt64 index = first + i;
            // Only the last block can be short. The index stays below blockCount, so the
            // subtraction does not wrap.
            const auto expected = static_cast<std::size_t>(std::min<UInt64>(blockSize, file.fileSize - index * blockSize));
            const UInt32 sizeWord = le32(m_sizeWords.data() + i * 4);
            HRESULT status = S_OK;
            // The flag is masked off first, so a zero size is a hole with or without it. A hole
            // takes no room in the image and leaves the offset alone.
            if ((sizeWord & kBlockSizeMask) == 0) {
                status = out != nullptr ? writeZeros(*out, expected) : S_OK;  // a hole
            } else {
                const HRESULT read = readBlock(offset, sizeWord, expected, m_block);
                if (read != S_OK) {
                    return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
                }
                offset += sizeWord & kBlockSizeMask;
                status = writeOut(out, m_block.data(), expected);
            }
            if (status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
        }
    }
    return ItemOutcome::ok();
}

ItemOutcome FileDataDecoder::decodeTail(const Inode& file, ISequentialOutStream* out) {
    FragmentBlock fragment;
    if (const HRESULT found = m_fragments.lookUp(m_metadata, m_superblock, file.fragment, fragment); found != S_OK) {
        return ItemOutcome::of(engine::kDataError, found == S_FALSE ? S_OK : found);
    }
    if (!m_fragmentHeld || m_fragmentHeld->start != fragment.start || m_fragmentHeld->sizeWord != fragment.sizeWord) {
        // Forget the held block before its buffer is overwritten; after a failed read or decode, a
        // later file would otherwise match it and get the wrong bytes.
        m_fragmentHeld.reset();
        // A fragment block is as long as what was packed into it; a stored
        // one is read as it is, a compressed one may decode to a block.
        const std::size_t storedSize = fragment.sizeWord & kBlockSizeMask;
        const bool stored = (fragment.sizeWord & kBlockStoredFlag) != 0;
        m_fragment.resize(m_superblock.blockSize);
        HRESULT read = S_OK;
        std::size_t produced = storedSize;
        if (stored) {
            read = m_reader.readAt(fragment.start, m_fragment.data(), storedSize);
        } else {
            m_stored.resize(storedSize);
            read = m_reader.readAt(fragment.start, m_stored.data(), storedSize);
            if (read == S_OK &&
                !m_decompressor.decompress(m_stored.data(), storedSize, m_fragment.data(), m_fragment.size(), produced)) {
                read = S_FALSE;
            }
        }
        if (read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        // Cut to the real length, so that the range check below counts decoded bytes and not the
        // rest of the buffer.
        m_fragment.resize(produced);
        m_fragmentHeld = fragment;
    }
    const std::size_t tail = file.fileSize % m_superblock.blockSize;
    // In a fragment block of 5000 bytes, a tail of 1200 at offset 4000 is refused, as only 1000
    // bytes follow.
    if (file.fragmentOffset > m_fragment.size() || tail > m_fragment.size() - file.fragmentOffset) {
        return ItemOutcome::of(engine::kDataError);
    }
    const HRESULT written = writeOut(out, m_fragment.data() + file.fragmentOffset, tail);
    return written == S_OK ? ItemOutcome::ok() : ItemOutcome::streamFailure(written);
}

}  // namespace enginelib::squashfs
