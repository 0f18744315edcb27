/*
 * Gathers a folder's names by walking its index tree with a stack of nodes still to read. readNode
 * parses the entries of the root and of index records alike, adding names to the result and child
 * nodes to the stack. readFolderIndex starts with the root, then takes nodes off the stack until
 * it is empty. Names come in the order of the walk, not sorted, and those found before a failure
 * stay in `entries`.
 */
#include "enginelib/formats/ntfs/ntfs_index.h"

#include <set>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib::ntfs {
namespace {

const std::u16string kFolderIndex = u"$I30";
constexpr std::size_t kMaxIndexRoot = 64 * 1024;
constexpr std::size_t kRootHeaderSize = 16;
constexpr std::size_t kEntryHeaderSize = 16;
constexpr std::size_t kFileNameHeaderSize = 66;
constexpr UInt32 kEntryHasSubnode = 0x1;
constexpr UInt32 kEntryLast = 0x2;
constexpr Byte kDosNamespace = 2;
constexpr std::size_t kIndexRecordHeader = 24;

// Passed by value, but its references let readNode append straight to the caller's lists.
struct NodeEntries {
    std::vector<IndexEntry>& entries;
    std::vector<UInt64>& subnodes;
};

// The entries of one node, whose index header is at `header` in `node`.
bool readNode(const std::vector<Byte>& node, std::size_t header, NodeEntries found) {
    if (node.size() < header + 16) {
        return false;
    }
    // Both offsets count from the index header, not from the node's start: with the header at 24,
    // a stated 40 means byte 64.
    const std::size_t first = header + le32(node.data() + header);
    const std::size_t end = header + le32(node.data() + header + 4);
    if (first > end || end > node.size()) {
        return false;
    }
    for (std::size_t offset = first;;) {
        if (end - offset < kEntryHeaderSize) {
            return false;  // no last entry
        }
        const Byte* const p = node.data() + offset;
        const std::size_t length = le16(p + 8);
        const std::size_t keyLength = le16(p + 10);
        const UInt32 flags = le32(p + 12);
        // A length of at least 16 moves the loop forward, and one within the node keeps `end -
        // offset` from wrapping.
        if (length < kEntryHeaderSize || length > end - offset || keyLength > length - kEntryHeaderSize) {
            return false;
        }
        // Comes before the test for the last entry, which has no name but may still point to a
        // subnode. The pointer is the entry's final 8 bytes.
        if ((flags & kEntryHasSubnode) != 0) {
            if (length < kEntryHeaderSize + 8) {
                return false;
            }
            found.subnodes.push_back(le64(p + length - 8));
        }
        if ((flags & kEntryLast) != 0) {
            return true;
        }
        // The name's length is in characters: 5 of them take 10 bytes, so the key must hold at
        // least 76.
        if (keyLength < kFileNameHeaderSize || p[16 + 64] * std::size_t{2} > keyLength - kFileNameHeaderSize) {
            return false;
        }
        const Byte* const key = p + kEntryHeaderSize;
        if (key[65] != kDosNamespace) {
            found.entries.push_back({le64(p), decodeUtf16LeName(key + kFileNameHeaderSize, key[64] * std::size_t{2})});
        }
        offset += length;
    }
}

}  // namespace

HRESULT readFolderIndex(const Volume& volume, BoundedReader& reader, const File& folder, std::size_t maxEntries,
                        std::vector<IndexEntry>& entries) {
    Stream rootStream;
    if (streamOf(volume, folder, kIndexRoot, kFolderIndex, rootStream) != S_OK) {
        return S_FALSE;
    }
    std::vector<Byte> root;
    if (const HRESULT read = readSmallStream(volume, reader, rootStream, kMaxIndexRoot, root); read != S_OK) {
        return read;
    }
    std::vector<UInt64> pending;
    if (root.size() < kRootHeaderSize || !readNode(root, kRootHeaderSize, {entries, pending})) {
        return S_FALSE;
    }
    // A small folder fits in its root and may have no index allocation, so this must return before
    // one is looked up.
    if (pending.empty()) {
        return S_OK;
    }
    const UInt32 blockSize = le32(root.data() + 8);
    // The node buffer takes this size, so it must match the one already checked in the boot
    // sector.
    if (blockSize != volume.geometry.indexRecordSize) {
        return S_FALSE;
    }
    Stream allocation;
    if (streamOf(volume, folder, kIndexAllocation, kFolderIndex, allocation) != S_OK || allocation.resident) {
        return S_FALSE;
    }
    // A node's VCN counts clusters, or 512-byte blocks when an index
    // record is smaller than a cluster.
    const UInt64 vcnSize = blockSize < volume.geometry.clusterSize ? 512 : volume.geometry.clusterSize;
    std::set<UInt64> visited;
    std::vector<Byte> node(blockSize);
    while (!pending.empty()) {
        const UInt64 vcn = pending.back();
        pending.pop_back();
        // Each node once: a tree pointing back up is damaged, not endless;
        // and no more nodes, or names, than the image has room for (runs
        // may map many nodes onto the same clusters).
        if (!visited.insert(vcn).second || vcn >= allocation.dataSize / vcnSize ||
            visited.size() > reader.size() / blockSize || entries.size() > maxEntries) {
            return S_FALSE;
        }
        // VCN 8 lies at byte 32768 with 4 KiB clusters, but at 4096 when 4 KiB records sit in 64
        // KiB clusters. The bound on `vcn` above keeps the product within the stream's size.
        const HRESULT read =
            readMapped(reader, allocation.runs, volume.geometry.clusterSize, vcn * vcnSize, node.data(), node.size());
        if (read != S_OK) {
            return read;
        }
        // The fixups must come first, as they restore the bytes at each sector's end that entries
        // may span.
        if (!applyFixups(node, "INDX") || !readNode(node, kIndexRecordHeader, {entries, pending})) {
            return S_FALSE;
        }
    }
    return S_OK;
}

}  // namespace enginelib::ntfs
