#include "enginelib/formats/squashfs/squashfs_reader.h"

#include <vector>

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/squashfs/squashfs_directory.h"
#include "enginelib/formats/squashfs/squashfs_file_data.h"

namespace enginelib {
namespace {

using namespace squashfs;

// An item's node is its inode's reference.
using InodeReference = UInt64;

// Names listed per byte of image at most. Each name costs a real image a
// directory entry and an inode, compressed to well over this; a forged
// image whose tables decode to far more names is cut off here.
constexpr UInt64 kMinBytesPerEntry = 4;

// Each byte of a metadata table decodes to at most this many bytes of
// block sizes (a block of 8 KiB takes three bytes at the least).
constexpr UInt64 kMaxDecodedPerTableByte = kMetadataBlockSize / 3 + 1;

// A file whose block list could not fit in the inode table, whose data
// starts past the image or whose tail is in no fragment is damaged.
bool fileSizeFits(const Inode& file, const Superblock& superblock, const FragmentTable& fragments) {
    const UInt64 blockListBytes = blockCountOf(file, superblock.blockSize) * 4;
    const UInt64 tableBytes = superblock.directoryTable - superblock.inodeTable;
    const bool fragmentKnown = file.fragment == kNoFragment || file.fragment < fragments.count();
    return blockListBytes / kMaxDecodedPerTableByte <= tableBytes && file.blocksStart <= superblock.bytesUsed &&
           fragmentKnown;
}

Item itemFrom(const Inode& inode, const Superblock& superblock, const FragmentTable& fragments) {
    Item item;
    const bool isDir = inode.kind == InodeKind::kDirectory;
    item.mTime = fileTimeFrom(inode.mtime, 0);
    item.attrib = attributesFromUnixMode(inode.mode, isDir);
    switch (inode.kind) {
        case InodeKind::kDirectory:
            break;
        case InodeKind::kFile:
            item.isRegularFile = true;
            item.size = inode.fileSize;
            if (!fileSizeFits(inode, superblock, fragments)) {
                item.failure = engine::kDataError;
            }
            break;
        case InodeKind::kSymlink:
            item.linkTarget = inode.target;
            item.size = inode.target.size();
            break;
        default:
            item.size = 0;  // devices, FIFOs and sockets have no data
            break;
    }
    return item;
}

// What one walk over the image needs: its structures, and one decompressor
// and metadata cache of its own.
struct ImageAccess {
    ImageAccess(IInStream& input, UInt64 size, const Superblock& superblock)
        : reader(input, size),
          decompressor(makeBlockDecompressor(superblock.compressor)),
          metadata(reader, *decompressor) {}

    BoundedReader reader;
    std::unique_ptr<BlockDecompressor> decompressor;
    MetadataReader metadata;
};

class SquashFsItemDecoder final : public ItemDecoder {
public:
    SquashFsItemDecoder(IInStream& input, UInt64 size, const Superblock& superblock, const FragmentTable& fragments,
                        const std::vector<InodeReference>& nodes)
        : m_superblock(superblock),
          m_nodes(nodes),
          m_access(input, size, superblock),
          m_data(m_access.reader, superblock, fragments, m_access.metadata, *m_access.decompressor) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        if (index >= m_nodes.size()) {
            return ItemOutcome::of(engine::kDataError);
        }
        Inode inode;
        const HRESULT read = readInode(m_access.metadata, m_superblock, m_nodes[index], inode);
        if (read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        if (inode.kind != InodeKind::kFile) {
            return ItemOutcome::ok();  // a device, FIFO or socket: nothing to write
        }
        return m_data.decode(inode, out);
    }

private:
    const Superblock& m_superblock;
    const std::vector<InodeReference>& m_nodes;
    ImageAccess m_access;
    FileDataDecoder m_data;
};

class SquashFsReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        m_nodes.clear();
        m_size = size;
        BoundedReader reader(input, size);
        if (const HRESULT read = readSuperblock(reader, m_superblock); read != S_OK) {
            return read;
        }
        if (makeBlockDecompressor(m_superblock.compressor) == nullptr) {
            return S_FALSE;
        }
        if (const HRESULT read = m_fragments.open(reader, m_superblock); read != S_OK) {
            return read;
        }
        ImageAccess access(input, size, m_superblock);
        const std::size_t maxEntries = static_cast<std::size_t>(m_superblock.bytesUsed / kMinBytesPerEntry);
        std::size_t budget = maxEntries;
        const FolderListing<InodeReference> listFolder = [&](const InodeReference& folder,
                                                             std::vector<FolderEntry<InodeReference>>& entries) {
            return listDirectory(access, folder, budget, entries);
        };
        ListedTree<InodeReference> tree;
        const HRESULT walked = listFolderTree(m_superblock.rootInode, m_superblock.rootInode, listFolder, maxEntries, tree);
        if (walked != S_OK) {
            return walked;
        }
        m_items = std::move(tree.items);
        m_nodes = std::move(tree.nodes);
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<SquashFsItemDecoder>(input, m_size, m_superblock, m_fragments, m_nodes);
    }

private:
    HRESULT listDirectory(ImageAccess& access, InodeReference folder, std::size_t& budget,
                          std::vector<FolderEntry<InodeReference>>& entries) const {
        Inode directory;
        if (const HRESULT read = readInode(access.metadata, m_superblock, folder, directory); read != S_OK) {
            return read;
        }
        if (directory.kind != InodeKind::kDirectory) {
            return S_FALSE;
        }
        std::vector<DirectoryEntry> listed;
        if (const HRESULT read = readDirectory(access.metadata, m_superblock, directory, budget, listed); read != S_OK) {
            return read;
        }
        entries.reserve(listed.size());
        for (const DirectoryEntry& entry : listed) {
            FolderEntry<InodeReference> folderEntry;
            folderEntry.name = decodeUtf8Name(entry.name);
            folderEntry.node = entry.inodeReference;
            Inode inode;
            const HRESULT read = readInode(access.metadata, m_superblock, entry.inodeReference, inode);
            if (read == S_OK) {
                folderEntry.item = itemFrom(inode, m_superblock, m_fragments);
                if (inode.kind == InodeKind::kDirectory) {
                    folderEntry.folderId = entry.inodeReference;
                }
            } else if (read == S_FALSE) {
                folderEntry.item.failure = engine::kDataError;  // its inode is damaged: listed, not read
            } else {
                return read;
            }
            entries.push_back(std::move(folderEntry));
        }
        return S_OK;
    }

    std::vector<Item> m_items;
    std::vector<InodeReference> m_nodes;
    Superblock m_superblock;
    FragmentTable m_fragments;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeSquashFsReader() { return std::make_unique<SquashFsReader>(); }

}  // namespace enginelib
