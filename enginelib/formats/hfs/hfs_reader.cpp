/*
 * Opens an HFS or HFS+ volume, lists its files and folders as items and writes out their contents.
 * HfsReader::open loads the volume, the catalog and the compression attributes, then walks the
 * folders through HfsTree, which turns catalog records into items, each with a Node that says
 * where its data is. Items and nodes share one index; HfsDecoder goes from that index through the
 * node back to the catalog record. The decoder refers to the reader's own members, so the reader
 * must outlive it. Damaged data marks single items as failed, while a stream failure ends the
 * listing.
 */
#include "enginelib/formats/hfs/hfs_reader.h"

#include <sys/stat.h>

#include <string_view>
#include <unordered_map>

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/hfs/hfs_catalog.h"
#include "enginelib/formats/hfs/hfs_decmpfs.h"

namespace enginelib {
namespace {

using namespace std::string_view_literals;
using hfs::CatalogEntry;
using hfs::ForkType;

// Seconds from 1904-01-01 to 1970-01-01.
constexpr Int64 kMacEpochOffset = 2082844800;
// A longer target is not read; the link is then listed with kDataError.
constexpr UInt64 kMaxLinkTarget = 4096;
constexpr Byte kCompressedFlag = 0x20;
// Where HFS+ keeps the files that hard links name, and the folders that
// folder links name: folders of the root that Mac OS does not show.
constexpr std::u16string_view kFileLinkFolder = u"\0\0\0\0HFS+ Private Data"sv;
// The carriage return is part of the name, and names are compared whole.
constexpr std::u16string_view kFolderLinkFolder = u".HFS+ Private Directory Data\r"sv;
constexpr UInt32 kHardLinkType = 0x686C6E6B;       // "hlnk"
constexpr UInt32 kHardLinkCreator = 0x6866732B;    // "hfs+"
constexpr UInt32 kFolderLinkType = 0x66647270;     // "fdrp"
constexpr UInt32 kFolderLinkCreator = 0x4D414353;  // "MACS"
constexpr std::u16string_view kResourceForkSuffix = u"/..namedfork/rsrc";

// Tells decode what to write for the item of the same index. For a hard link `entry` is the record
// of the linked file, not of the link.
struct Node {
    std::size_t entry = 0;  // the catalog entry whose data this is
    bool resource = false;
    bool compressed = false;
};

// Zero stands for no date. Other values are shifted to Unix time: 2082844801 becomes second 1 of
// 1970.
std::optional<FILETIME> fileTimeOf(UInt32 macSeconds) {
    return macSeconds != 0 ? fileTimeFrom(Int64{macSeconds} - kMacEpochOffset, 0) : std::nullopt;
}

class HfsTree {
public:
    // Indexes folders by id, for folder links, and the files of the private folder by name, for
    // hard links. Without that folder m_linkedFiles stays empty and hard links fail one by one in
    // listEntry.
    HfsTree(BoundedReader& image, const hfs::Volume& volume, const hfs::Catalog& catalog,
            const hfs::CompressionAttributes& compressed)
        : m_image(image), m_volume(volume), m_catalog(catalog), m_compressed(compressed) {
        for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
            const CatalogEntry& entry = catalog.entries[i];
            if (entry.folder) {
                m_folders.emplace(entry.id, i);
            }
        }
        // The files hard links name, by name, found once each.
        if (const std::optional<UInt32> fileLinks = childFolder(hfs::kRootFolderId, kFileLinkFolder)) {
            const auto inodes = catalog.children.find(*fileLinks);
            if (inodes != catalog.children.end()) {
                for (const std::size_t index : inodes->second) {
                    m_linkedFiles.emplace(catalog.entries[index].name, index);
                }
            }
        }
    }

    HRESULT list(UInt32 folderId, std::vector<FolderEntry<Node>>& entries) {
        const auto children = m_catalog.children.find(folderId);
        if (children == m_catalog.children.end()) {
            return S_OK;
        }
        for (const std::size_t index : children->second) {
            const CatalogEntry& entry = m_catalog.entries[index];
            // The link folders are hidden in the root alone; a folder of the same name deeper down
            // is listed.
            if (folderId == hfs::kRootFolderId && entry.folder &&
                (entry.name == kFileLinkFolder || entry.name == kFolderLinkFolder)) {
                continue;
            }
            if (const HRESULT listed = listEntry(index, entries); listed != S_OK) {
                return listed;
            }
        }
        return S_OK;
    }

    // Gives the id that `list` takes. `node.entry` must be a real index, which the root's marker
    // in open is not.
    UInt32 folderIdOf(const Node& node) const {
        const CatalogEntry& entry = m_catalog.entries[node.entry];
        return entry.folder ? entry.id : 0;
    }

private:
    std::optional<UInt32> childFolder(UInt32 parent, std::u16string_view name) const {
        const auto children = m_catalog.children.find(parent);
        if (children != m_catalog.children.end()) {
            for (const std::size_t index : children->second) {
                const CatalogEntry& entry = m_catalog.entries[index];
                if (entry.folder && entry.name == name) {
                    return entry.id;
                }
            }
        }
        return std::nullopt;
    }

    // The decimal digits are ASCII, so widening each char is enough: u"iNode" and 25 give
    // u"iNode25".
    static std::u16string numbered(std::u16string_view prefix, UInt32 number) {
        std::u16string name(prefix);
        for (const char digit : std::to_string(number)) {
            name.push_back(static_cast<char16_t>(digit));
        }
        return name;
    }

    // Sorts a record into folder, folder link, hard link or other file. A link that leads nowhere
    // still gets an item, marked with kDataError, so that the rest of the folder is listed.
    HRESULT listEntry(std::size_t index, std::vector<FolderEntry<Node>>& entries) {
        const CatalogEntry& named = m_catalog.entries[index];
        FolderEntry<Node> listed;
        listed.name = named.name;
        if (named.folder) {
            listed.folderId = named.id;
            listed.node = Node{index};
            describe(named, listed.item);
            entries.push_back(std::move(listed));
            return S_OK;
        }
        if (named.fileType == kFolderLinkType && named.creator == kFolderLinkCreator) {
            const auto target = m_folders.find(named.special);
            describe(named, listed.item);
            if (target == m_folders.end()) {
                listed.item.failure = engine::kDataError;
            } else {
                // Id and node are the target's, so the walk lists the target's children under the
                // link's name; dates and attributes stay the link's own.
                listed.folderId = named.special;
                listed.node = Node{target->second};
            }
            entries.push_back(std::move(listed));
            return S_OK;
        }
        std::size_t dataIndex = index;
        if (named.fileType == kHardLinkType && named.creator == kHardLinkCreator) {
            const auto inode = m_linkedFiles.find(numbered(u"iNode", named.special));
            if (inode == m_linkedFiles.end() || m_catalog.entries[inode->second].folder) {
                describe(named, listed.item);
                listed.item.failure = engine::kDataError;
                entries.push_back(std::move(listed));
                return S_OK;
            }
            // From here on size, dates and mode come from the linked file; the name in `listed`
            // stays the link's.
            dataIndex = inode->second;
        }
        return listFile(dataIndex, std::move(listed), entries);
    }

    // Adds the file's item and, for an uncompressed regular file with a non-empty resource fork, a
    // second one. `index` is the record that holds the data; `listed` brings the name.
    HRESULT listFile(std::size_t index, FolderEntry<Node> listed, std::vector<FolderEntry<Node>>& entries) {
        const CatalogEntry& entry = m_catalog.entries[index];
        Item& item = listed.item;
        describe(entry, item);
        listed.node = Node{index};
        // A record without a mode gives type 0 and is treated as a regular file.
        const UInt32 type = entry.mode & S_IFMT;
        const bool compressed = (entry.ownerFlags & kCompressedFlag) != 0 && !m_volume.classic();
        if (type == S_IFLNK) {
            if (const HRESULT read = readLinkTarget(entry, item); read != S_OK) {
                return read;
            }
        } else if (type != 0 && type != S_IFREG) {
            item.size = 0;  // a device, a FIFO or a socket
        } else if (compressed) {
            // The id is that of the record holding the data, so hard links to a compressed file
            // find its attribute too.
            const auto attribute = m_compressed.find(entry.id);
            const std::optional<hfs::Compression> compression =
                attribute != m_compressed.end() ? hfs::compressionOf(attribute->second) : std::nullopt;
            item.isRegularFile = true;
            listed.node.compressed = true;
            if (compression) {
                item.size = compression->size;
            } else {
                item.failure = engine::kDataError;
            }
        } else {
            item.isRegularFile = true;
            item.size = entry.data.logicalSize;
        }
        // Copied before the move empties `listed`, as the resource fork's name is built from it.
        const std::u16string name = listed.name;
        entries.push_back(std::move(listed));
        // A compressed file's resource fork holds its data, not a resource.
        if (entry.resource.logicalSize > 0 && !compressed && (type == 0 || type == S_IFREG)) {
            FolderEntry<Node> fork;
            fork.name = name + std::u16string(kResourceForkSuffix);
            describe(entry, fork.item);
            fork.item.isRegularFile = true;
            fork.item.size = entry.resource.logicalSize;
            // The same record as the file's item; the second member tells decode to take the
            // resource fork.
            fork.node = Node{index, true};
            entries.push_back(std::move(fork));
        }
        return S_OK;
    }

    void describe(const CatalogEntry& entry, Item& item) const {
        item.mTime = fileTimeOf(entry.modified);
        item.cTime = fileTimeOf(entry.created);
        item.aTime = fileTimeOf(entry.accessed);
        if (entry.mode != 0) {
            item.attrib = attributesFromUnixMode(entry.mode, entry.folder);
        }
    }

    // Returns S_OK with the item marked failed when the target is too long, incomplete or off the
    // image; other results are passed on and stop the listing.
    HRESULT readLinkTarget(const CatalogEntry& entry, Item& item) {
        // A copy, because completeFork appends extents and the catalog must stay as it was read.
        hfs::Fork fork = entry.data;
        std::vector<Byte> bytes;
        // S_FALSE from the start, so a fork that cannot be completed ends like one that cannot be
        // read.
        HRESULT read = S_FALSE;
        if (m_volume.completeFork(entry.id, ForkType::Data, fork)) {
            read = hfs::readWholeFork(m_image, m_volume.geometry(), fork, kMaxLinkTarget, bytes);
        }
        if (read == S_FALSE) {
            item.failure = engine::kDataError;
            return S_OK;
        }
        if (read != S_OK) {
            return read;
        }
        item.linkTarget = std::string(bytes.begin(), bytes.end());
        item.size = bytes.size();
        return S_OK;
    }

    BoundedReader& m_image;
    const hfs::Volume& m_volume;
    const hfs::Catalog& m_catalog;
    const hfs::CompressionAttributes& m_compressed;
    // Index in m_catalog.entries by folder id; the first record wins when an id repeats.
    std::unordered_map<UInt32, std::size_t> m_folders;
    std::unordered_map<std::u16string, std::size_t> m_linkedFiles;
};

class HfsDecoder final : public ItemDecoder {
public:
    HfsDecoder(IInStream& input, UInt64 size, const hfs::Volume& volume, const hfs::Catalog& catalog,
               const hfs::CompressionAttributes& compressed, const std::vector<Node>& nodes)
        : m_input(input),
          m_image(input, size),
          m_volume(volume),
          m_catalog(catalog),
          m_compressed(compressed),
          m_nodes(nodes) {}

    // `index` is the item's index and must be below the node count. A compressed file goes to
    // writeDecompressed, other forks are copied run by run.
    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Node& node = m_nodes[index];
        const CatalogEntry& entry = m_catalog.entries[node.entry];
        hfs::Fork resource = entry.resource;
        // Kept for later instead of failing here: a broken resource fork must not stop a plain
        // data fork from being written.
        const bool resourceComplete = m_volume.completeFork(entry.id, ForkType::Resource, resource);
        if (node.compressed) {
            const auto attribute = m_compressed.find(entry.id);
            if (attribute == m_compressed.end() || !resourceComplete) {
                return ItemOutcome::of(engine::kDataError);
            }
            return hfs::writeDecompressed(m_image, m_volume, attribute->second, resource, out);
        }
        hfs::Fork fork = node.resource ? resource : entry.data;
        if (!node.resource && !m_volume.completeFork(entry.id, ForkType::Data, fork)) {
            return ItemOutcome::of(engine::kDataError);
        }
        std::vector<hfs::ByteRun> runs;
        // The runs are worked out before the first is copied, so a fork with too few extents fails
        // with nothing written. An empty fork has no runs and succeeds.
        if ((node.resource && !resourceComplete) || !hfs::forkRuns(m_volume.geometry(), m_image.size(), fork, runs)) {
            return ItemOutcome::of(engine::kDataError);
        }
        for (const hfs::ByteRun& run : runs) {
            const ItemOutcome copied = copyRange(m_input, m_image.size(), run.offset, run.length, out);
            if (!copied.isOk()) {
                return copied;
            }
        }
        return ItemOutcome::ok();
    }

private:
    IInStream& m_input;
    BoundedReader m_image;
    const hfs::Volume& m_volume;
    const hfs::Catalog& m_catalog;
    const hfs::CompressionAttributes& m_compressed;
    const std::vector<Node>& m_nodes;
};

class HfsReader final : public FormatReader {
public:
    // A result other than S_OK ends the opening at that step. The order matters: the catalog is
    // read with the volume's geometry and forks, and HfsTree needs both the catalog and the
    // attributes.
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader image(input, size);
        m_size = size;
        if (const HRESULT opened = hfs::Volume::open(image, m_volume); opened != S_OK) {
            return opened;
        }
        bool damaged = false;
        if (const HRESULT read = hfs::readCatalog(image, m_volume, m_catalog, damaged); read != S_OK) {
            return read;
        }
        if (const HRESULT read = hfs::readCompressionAttributes(image, m_volume, m_compressed); read != S_OK) {
            return read;
        }
        HfsTree tree(image, m_volume, m_catalog, m_compressed);
        const FolderListing<Node> listing = [&tree](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return tree.list(tree.folderIdOf(folder), entries);
        };
        // The root's own record may be lost; its children are found by id.
        Node root;
        // One past the last record, an index no real node has. rootAware must catch it, since
        // folderIdOf would read past the end of the entries.
        root.entry = m_catalog.entries.size();
        const FolderListing<Node> rootAware = [&](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return folder.entry == m_catalog.entries.size() ? tree.list(hfs::kRootFolderId, entries)
                                                            : listing(folder, entries);
        };
        ListedTree<Node> listed;
        // A record adds at most two entries to a folder, a file and its resource fork; 10 records
        // give a limit of 21.
        const HRESULT walked =
            listFolderTree(root, hfs::kRootFolderId, rootAware, 2 * m_catalog.entries.size() + 1, listed);
        if (walked != S_OK) {
            return walked;
        }
        // Damage with nothing listed is refused; otherwise the items that were found are kept.
        if (damaged && listed.items.empty()) {
            return S_FALSE;
        }
        m_items = std::move(listed.items);
        m_nodes = std::move(listed.nodes);
        if (damaged) {
            // The catalog ended early: what it held past the damage is lost,
            // which its folders cannot tell; the listing says so on each.
            for (Item& item : m_items) {
                if (item.isDir) {
                    item.failure = engine::kDataError;
                }
            }
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    // The decoder holds references to these members, so open must not run again while it is in
    // use.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<HfsDecoder>(input, m_size, m_volume, m_catalog, m_compressed, m_nodes);
    }

private:
    UInt64 m_size = 0;
    hfs::Volume m_volume;
    hfs::Catalog m_catalog;
    hfs::CompressionAttributes m_compressed;
    std::vector<Item> m_items;
    std::vector<Node> m_nodes;
};

}  // namespace

std::unique_ptr<FormatReader> makeHfsReader() { return std::make_unique<HfsReader>(); }

}  // namespace enginelib
