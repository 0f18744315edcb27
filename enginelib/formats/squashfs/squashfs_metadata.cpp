/*
 * Lets callers read a chain of metadata blocks as one run of bytes. read asks load for the decoded
 * block at the position, load takes it from the cache or has decodeBlock fetch and unpack it, and
 * the block's `next` leads on to the following one. A load may empty the cache, so a Block pointer
 * holds only until the next load.
 */
#include "enginelib/formats/squashfs/squashfs_metadata.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::squashfs {
namespace {

constexpr UInt16 kStoredFlag = 0x8000;
constexpr UInt16 kSizeMask = 0x7FFF;
// 16 MiB of decoded metadata at most; past that the cache starts again.
// Listing walks the tables mostly in order, so little is decoded twice.
constexpr std::size_t kMaxCachedBlocks = 2048;

}  // namespace

HRESULT MetadataReader::decodeBlock(UInt64 offset, UInt64 tableEnd, Block& block) {
    Byte header[2];
    if (offset >= tableEnd || tableEnd - offset < sizeof(header)) {
        return S_FALSE;
    }
    if (const HRESULT read = m_reader.readAt(offset, header, sizeof(header)); read != S_OK) {
        return read;
    }
    // A word of 0x8064 is 100 bytes stored as they are; 0x0064 is 100 compressed bytes.
    const UInt16 word = le16(header);
    const std::size_t storedSize = word & kSizeMask;
    if (storedSize == 0 || storedSize > kMetadataBlockSize || tableEnd - offset - sizeof(header) < storedSize) {
        return S_FALSE;
    }
    m_stored.resize(storedSize);
    if (const HRESULT read = m_reader.readAt(offset + sizeof(header), m_stored.data(), storedSize); read != S_OK) {
        return read;
    }
    if ((word & kStoredFlag) != 0) {
        block.data = m_stored;
    } else {
        block.data.resize(kMetadataBlockSize);
        std::size_t produced = 0;
        // Empty blocks are refused, so each block that read enters gives it at least one byte.
        if (!m_decompressor.decompress(m_stored.data(), storedSize, block.data.data(), block.data.size(), produced) ||
            produced == 0) {
            return S_FALSE;
        }
        block.data.resize(produced);
    }
    // A header at 96 with 100 stored bytes puts the next header at 198.
    block.next = offset + sizeof(header) + storedSize;
    return S_OK;
}

HRESULT MetadataReader::load(UInt64 offset, UInt64 tableEnd, const Block*& block) {
    if (const auto found = m_cache.find(offset); found != m_cache.end()) {
        // A block kept from a read of another table must lie inside this one.
        if (found->second->next > tableEnd) {
            return S_FALSE;
        }
        block = found->second.get();
        return S_OK;
    }
    auto decoded = std::make_unique<Block>();
    if (const HRESULT status = decodeBlock(offset, tableEnd, *decoded); status != S_OK) {
        return status;
    }
    if (m_cache.size() >= kMaxCachedBlocks) {
        m_cache.clear();
    }
    // The pointer stays valid after the move, since the map takes over the heap object without
    // relocating it.
    block = decoded.get();
    m_cache.emplace(offset, std::move(decoded));
    return S_OK;
}

HRESULT MetadataReader::read(MetadataPosition& position, void* out, std::size_t size) {
    auto* target = static_cast<Byte*>(out);
    while (size > 0) {
        const Block* block = nullptr;
        if (const HRESULT loaded = load(position.block, position.tableEnd, block); loaded != S_OK) {
            return loaded;
        }
        // With 2 bytes left in a block, a read of 16 takes those, then 14 from the next. Moving on
        // waits until more bytes are wanted, so a read that ends with the table's last block still
        // succeeds.
        if (position.offset >= block->data.size()) {
            // Only a read that ended a block exactly may stand at its end.
            if (position.offset != block->data.size()) {
                return S_FALSE;
            }
            position.block = block->next;
            position.offset = 0;
            continue;
        }
        const std::size_t count = std::min(size, block->data.size() - position.offset);
        // A skip still decodes the blocks it crosses, as their decoded lengths are not stored in
        // the headers.
        if (target != nullptr) {
            std::memcpy(target, block->data.data() + position.offset, count);
            target += count;
        }
        position.offset += count;
        size -= count;
    }
    return S_OK;
}

}  // namespace enginelib::squashfs
