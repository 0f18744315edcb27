/*
 * Lists a CramFS image as items and decodes their data on demand. Opening reads the superblock for
 * the byte order and root, walks the folders into items and nodes that share one index, probes
 * file data for the block size, and then decodes the link targets. That order matters, since the
 * walk needs the byte order and the links need the block size. Decoders made afterwards take an
 * item's index to its inode and pass its blocks to the output, borrowing the reader's layout and
 * nodes.
 */
#include "enginelib/formats/cramfs/cramfs_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/cramfs/cramfs_data.h"
#include "enginelib/formats/cramfs/cramfs_layout.h"

namespace enginelib {
namespace {

using cramfs::DataLayout;
using cramfs::Inode;

// A link target longer than a path can be is damage, not a target.
constexpr UInt32 kMaxLinkTarget = 4096;
// Files whose first block is tried for the block size, largest first.
constexpr std::size_t kBlockSizeProbes = 16;

// An entry of the tree: its inode, and where that inode lies (which tells
// one folder from another, even two empty ones).
struct Node {
    Inode inode;
    UInt64 position = 0;
};

std::u16string nameOf(const Byte* bytes, std::size_t length) {
    const std::string_view padded(reinterpret_cast<const char*>(bytes), length);
    // The name ends at its first NUL. One that fills its space has none, and find's npos then
    // keeps it whole: "abc\0" gives "abc", while "abcd" stays as it is.
    return decodeUtf8Name(padded.substr(0, padded.find('\0')));
}

Item itemOf(const Inode& inode) {
    Item item;
    item.isRegularFile = S_ISREG(inode.mode);
    // A device's size field holds its number; other special files have none.
    item.size = S_ISREG(inode.mode) || S_ISLNK(inode.mode) ? inode.size : 0;
    item.attrib = attributesFromUnixMode(inode.mode, S_ISDIR(inode.mode));
    return item;
}

class CramfsDecoder final : public ItemDecoder {
public:
    CramfsDecoder(IInStream& input, UInt64 size, const DataLayout& layout, const std::vector<Node>& nodes,
                  bool dataReadable)
        : m_image(input, size), m_layout(layout), m_nodes(nodes), m_dataReadable(dataReadable) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        if (!m_dataReadable) {
            return ItemOutcome::of(engine::kUnsupportedMethod);
        }
        // With no output stream the blocks are still read and inflated, so damage is reported even
        // when nothing is written.
        return cramfs::decodeData(m_image, m_layout, m_nodes[index].inode, [out](const Byte* data, std::size_t size) {
            return out != nullptr ? writeAll(*out, data, size) : S_OK;
        });
    }

private:
    BoundedReader m_image;
    // Borrowed, like the nodes, from the reader that made this decoder, which must therefore
    // outlive it.
    const DataLayout& m_layout;
    const std::vector<Node>& m_nodes;
    const bool m_dataReadable;
};

class CramfsReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader image(input, size);
        m_size = size;
        cramfs::Superblock superblock;
        if (const HRESULT read = cramfs::readSuperblock(image, superblock); read != S_OK) {
            return read;
        }
        m_layout.bigEndian = superblock.bigEndian;
        // Data written for execute-in-place (uncompressed or relocated
        // blocks) is not decoded; the tree still lists.
        m_dataReadable = (superblock.flags & ~cramfs::kFlagsReadHere) == 0;
        const FolderListing<Node> listFolder = [&](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return listEntries(image, folder.inode, entries);
        };
        ListedTree<Node> tree;
        // The root is no folder's entry, so its inode's offset in the superblock, 64, serves as
        // both its position and its folder id. An image has room for at most one inode per 12
        // bytes, so the count passed for 1200 bytes is 100.
        const HRESULT walked = listFolderTree<Node>(Node{superblock.root, cramfs::kRootInodeOffset},
                                                    cramfs::kRootInodeOffset, listFolder, size / cramfs::kInodeSize,
                                                    tree);
        if (walked != S_OK) {
            return walked;
        }
        m_items = std::move(tree.items);
        m_nodes = std::move(tree.nodes);
        chooseBlockSize(image);
        return readLinkTargets(image);
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<CramfsDecoder>(input, m_size, m_layout, m_nodes, m_dataReadable);
    }

private:
    HRESULT listEntries(BoundedReader& image, const Inode& folder, std::vector<FolderEntry<Node>>& entries) const {
        // Tested first so that the buffer below is never larger than the image; the first
        // comparison keeps the subtraction from wrapping below zero.
        if (folder.dataOffset > image.size() || image.size() - folder.dataOffset < folder.size) {
            return S_FALSE;
        }
        std::vector<Byte> bytes(folder.size);
        if (const HRESULT read = image.readAt(folder.dataOffset, bytes.data(), bytes.size()); read != S_OK) {
            return read;
        }
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (bytes.size() - at < cramfs::kInodeSize) {
                return S_FALSE;
            }
            const Inode inode = cramfs::decodeInode(bytes.data() + at, m_layout.bigEndian);
            const std::size_t nameAt = at + cramfs::kInodeSize;
            // An entry must have a name, and one that fits: in a folder of 40 bytes, an entry at
            // 20 has its name at 32, so a nameLength of 4 or 8 passes but 12 does not.
            if (inode.nameLength == 0 || bytes.size() - nameAt < inode.nameLength) {
                return S_FALSE;
            }
            FolderEntry<Node> entry;
            entry.name = nameOf(bytes.data() + nameAt, inode.nameLength);
            entry.item = itemOf(inode);
            entry.node = Node{inode, folder.dataOffset + at};
            if (S_ISDIR(inode.mode)) {
                entry.folderId = entry.node.position;
            }
            entries.push_back(std::move(entry));
            at = nameAt + inode.nameLength;
        }
        return S_OK;
    }

    // The block size is the one the largest files' first blocks agree on;
    // with no file longer than the smallest size, any size reads alike.
    void chooseBlockSize(BoundedReader& image) {
        std::vector<const Inode*> files;
        for (std::size_t index = 0; index < m_items.size(); ++index) {
            const Inode& inode = m_nodes[index].inode;
            if ((S_ISREG(inode.mode) || S_ISLNK(inode.mode)) && inode.size > 0 && !m_items[index].failure) {
                files.push_back(&inode);
            }
        }
        const std::size_t probes = std::min(files.size(), kBlockSizeProbes);
        // Larger files tell the sizes apart better, as their pointer arrays differ more. For
        // 100000 bytes the first stream starts 100 bytes in with 4096-byte blocks (25 pointers)
        // but 8 bytes in with 65536-byte ones (2 pointers).
        std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(probes), files.end(),
                          [](const Inode* a, const Inode* b) { return a->size > b->size; });
        for (std::size_t probe = 0; probe < probes; ++probe) {
            // The first file that yields a size settles it and the rest are not tried; when none
            // does, the layout keeps its default of 4096.
            if (const std::optional<UInt32> found = cramfs::findBlockSize(image, m_layout.bigEndian, *files[probe])) {
                m_layout.blockSize = *found;
                return;
            }
        }
    }

    // A symbolic link's target is its data; one that does not decode is an
    // item that fails, with no target.
    HRESULT readLinkTargets(BoundedReader& image) {
        for (std::size_t index = 0; index < m_items.size(); ++index) {
            const Inode& inode = m_nodes[index].inode;
            if (!S_ISLNK(inode.mode)) {
                continue;
            }
            Item& item = m_items[index];
            if (!m_dataReadable) {
                item.failure = engine::kUnsupportedMethod;
                continue;
            }
            // Tested before decoding, so the target gathered in memory stays within the limit; one
            // of exactly 4096 bytes is still accepted.
            if (inode.size > kMaxLinkTarget) {
                item.failure = engine::kDataError;
                continue;
            }
            std::string target;
            const ItemOutcome outcome =
                cramfs::decodeData(image, m_layout, inode, [&target](const Byte* data, std::size_t size) {
                    target.append(reinterpret_cast<const char*>(data), size);
                    return S_OK;
                });
            // A failure of the stream ends the whole open, while damaged data only marks this one
            // item below. A read that comes up short counts as damage, because decodeData reports
            // it without a stream failure.
            if (outcome.failure() != S_OK) {
                return outcome.failure();
            }
            if (outcome.isOk()) {
                item.linkTarget = std::move(target);
            } else {
                item.failure = outcome.result();
            }
        }
        return S_OK;
    }

    UInt64 m_size = 0;
    DataLayout m_layout;
    bool m_dataReadable = true;
    std::vector<Item> m_items;
    std::vector<Node> m_nodes;
};

}  // namespace

std::unique_ptr<FormatReader> makeCramfsReader() { return std::make_unique<CramfsReader>(); }

}  // namespace enginelib
