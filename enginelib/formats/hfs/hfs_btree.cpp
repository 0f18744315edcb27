/*
 * Walks a B-tree stored in a fork and hands the records of its leaves to a callback.
 * visitLeafRecords takes the node size, the node count and the first leaf from the header node,
 * then follows the forward links from leaf to leaf, leaving the index nodes unread. visitNode cuts
 * a leaf into records with recordBounds and splits each into key and data. One node buffer serves
 * the whole walk, so the pointers in a LeafRecord hold only during the callback.
 */
#include "enginelib/formats/hfs/hfs_btree.h"

#include <unordered_set>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::hfs {
namespace {

constexpr std::size_t kNodeDescriptorSize = 14;
constexpr Int32 kLeafNode = -1;
constexpr Int32 kHeaderNode = 1;
constexpr UInt32 kMinNodeSize = 512;
constexpr UInt32 kMaxNodeSize = 32768;

bool isPowerOfTwo(UInt32 value) { return value != 0 && (value & (value - 1)) == 0; }

// The record offsets stand at the node's end, the first one last; one
// more gives where the free space starts.
bool recordBounds(const std::vector<Byte>& node, std::size_t index, std::size_t& start, std::size_t& end) {
    const std::size_t size = node.size();
    const std::size_t records = be16(node.data() + 10);
    start = be16(node.data() + size - 2 * (index + 1));
    end = be16(node.data() + size - 2 * (index + 2));
    // A record must end before the offset table, which has one slot per record and one for the
    // free space: with 3 records in a 512-byte node, none may pass byte 504.
    return index < records && start >= kNodeDescriptorSize && start < end && end <= size - 2 * (records + 1);
}

bool visitNode(const std::vector<Byte>& node, KeyStyle style, const std::function<void(const LeafRecord&)>& visit) {
    const std::size_t records = be16(node.data() + 10);
    // Must come before recordBounds, which reads the offset table without checking that it fits.
    if (kNodeDescriptorSize + 2 * (records + 1) > node.size()) {
        return false;
    }
    for (std::size_t i = 0; i < records; ++i) {
        std::size_t start = 0, end = 0;
        if (!recordBounds(node, i, start, end)) {
            return false;
        }
        const Byte* record = node.data() + start;
        const std::size_t length = end - start;
        std::size_t keyLength = 0, dataAt = 0;
        if (style == KeyStyle::Classic) {
            keyLength = record[0];
            // The length byte and the key, rounded up to even: a key of 6 ends at 7 and puts the
            // data at 8, a key of 7 ends at 8 and stays there.
            dataAt = (1 + keyLength + 1) & ~std::size_t{1};
            if (length < 1) {
                return false;
            }
        } else {
            if (length < 2) {
                return false;
            }
            keyLength = be16(record);
            dataAt = 2 + keyLength;
        }
        if (dataAt > length) {
            return false;
        }
        const std::size_t keyAt = style == KeyStyle::Classic ? 1 : 2;
        visit(LeafRecord{record + keyAt, keyLength, record + dataAt, length - dataAt});
    }
    return true;
}

}  // namespace

HRESULT visitLeafRecords(BoundedReader& image, const Geometry& geometry, const Fork& tree, KeyStyle style,
                         const std::function<void(const LeafRecord&)>& visit) {
    // The header node's own size is unknown until it is read; its first
    // 512 bytes hold the header record.
    std::vector<Byte> header(kMinNodeSize);
    if (const HRESULT read = readFork(image, geometry, tree, 0, header.data(), header.size()); read != S_OK) {
        return read;
    }
    if (static_cast<signed char>(header[8]) != kHeaderNode) {
        return S_FALSE;
    }
    const Byte* record = header.data() + kNodeDescriptorSize;
    const UInt32 nodeSize = be16(record + 18);
    const UInt64 totalNodes = be32(record + 22);
    // With the node count held to the fork's logical size, a link below totalNodes names a node
    // that lies inside the fork.
    if (!isPowerOfTwo(nodeSize) || nodeSize < kMinNodeSize || nodeSize > kMaxNodeSize ||
        totalNodes > tree.logicalSize / nodeSize) {
        return S_FALSE;
    }
    UInt32 next = be32(record + 10);  // the first leaf; 0 when the tree is empty
    std::unordered_set<UInt32> seen;
    std::vector<Byte> node(nodeSize);
    while (next != 0) {
        // A leaf number met twice means the chain loops; without the set the walk would not end.
        if (next >= totalNodes || !seen.insert(next).second) {
            return S_FALSE;
        }
        if (const HRESULT read = readFork(image, geometry, tree, UInt64{next} * nodeSize, node.data(), node.size());
            read != S_OK) {
            return read;
        }
        // When a record is bad, those ahead of it in the same node have already been visited.
        if (static_cast<signed char>(node[8]) != kLeafNode || !visitNode(node, style, visit)) {
            return S_FALSE;
        }
        next = be32(node.data());
    }
    return S_OK;
}

}  // namespace enginelib::hfs
