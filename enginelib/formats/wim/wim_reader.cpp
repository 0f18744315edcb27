/*
 * Lists the images of a WIM file as items and makes decoders that extract them. open() reads the
 * header and resource table, then each image's metadata, walks its folders from the root into
 * items and nodes, and last of all replaces links' reparse data by their targets. The items and
 * nodes run in parallel: the node at an item's index holds the hash by which WimDecoder finds the
 * data. Decoders borrow the header, table and nodes from the reader, so open() must be done before
 * newDecoder(), and the reader must outlive its decoders.
 */
#include "enginelib/formats/wim/wim_reader.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/formats/wim/reparse_target.h"
#include "enginelib/formats/wim/wim_blob_reader.h"
#include "enginelib/formats/wim/wim_dentries.h"
#include "enginelib/formats/wim/wim_layout.h"
#include "enginelib/formats/wim/wim_resource_table.h"

namespace enginelib {
namespace {

using wim::Dentry;
using wim::DentryRead;
using wim::Hash;

// Metadata larger than this, or than the file could hold at any sensible
// ratio, is damage: it is read whole into memory.
constexpr UInt64 kMaxMetadata = UInt64{1} << 30;
// A file of 1 MiB may have 65 MiB of metadata: 1 MiB granted to any file, plus 64 times its size.
constexpr UInt64 kMetadataRatio = 64;
// Reparse data longer than this is not a link's.
constexpr UInt64 kMaxReparseData = 65536;

// What an item reads: its stream's hash (zeros: empty), or for a folder
// where its entries begin.
struct Node {
    Hash hash{};
    UInt64 subdirOffset = 0;
    // Set for reparse points alone; readLinkTargets() picks out links by it.
    std::optional<UInt32> reparseTag;
};

// FILETIME takes the low half first: 0x01D0000012345678 splits into 0x12345678 and 0x01D00000.
FILETIME fileTime(UInt64 value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Extracts items by index through a BlobReader of its own, so the chunk it keeps decoded is reused
// from one item to the next. Taking items that share a solid resource in the order of their data
// saves decoding chunks again.
class WimDecoder final : public ItemDecoder {
public:
    WimDecoder(IInStream& input, UInt64 size, const wim::Header& header, const wim::ResourceTable& table,
               const std::vector<Node>& nodes)
        : m_file(input, size), m_blobs(m_file, header, table), m_table(table), m_nodes(nodes) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Hash& hash = m_nodes[index].hash;
        // An empty stream has no blob in the table, so it succeeds without writing; so do folders,
        // whose nodes keep a zero hash.
        if (wim::isZeroHash(hash)) {
            return ItemOutcome::ok();
        }
        const wim::BlobLocation* blob = m_table.find(hash);
        if (blob == nullptr) {
            return ItemOutcome::of(engine::kDataError);
        }
        // Without an output the data is still read, decoded and hashed, which makes this a test of
        // the item.
        return m_blobs.read(*blob, [out](const Byte* data, std::size_t size) {
            return out != nullptr ? writeAll(*out, data, size) : S_OK;
        });
    }

private:
    // Declared before m_blobs, which is built on a reference to it.
    BoundedReader m_file;
    wim::BlobReader m_blobs;
    const wim::ResourceTable& m_table;
    const std::vector<Node>& m_nodes;
};

class WimReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader file(input, size);
        m_size = size;
        if (const HRESULT read = wim::readHeader(file, m_header); read != S_OK) {
            return read;
        }
        if (const HRESULT read = wim::readResourceTable(file, m_header, m_table); read != S_OK) {
            return read;
        }
        if (m_table.metadata.empty()) {
            return S_FALSE;
        }
        // One reader serves all the metadata and later the link targets, so its open resource
        // carries over between them.
        wim::BlobReader blobs(file, m_header, m_table);
        const bool severalImages = m_table.metadata.size() > 1;
        // All images' metadata together, so that many entries naming one
        // large resource do not decode it again and again.
        UInt64 metadataLeft = std::min(kMaxMetadata, (UInt64{1} << 20) + m_size * kMetadataRatio);
        for (std::size_t image = 0; image < m_table.metadata.size(); ++image) {
            std::vector<Byte> metadata;
            const ItemOutcome read = readMetadata(blobs, m_table.metadata[image], metadataLeft, metadata);
            // An outcome that carries a failure code ends the open; one that is just not ok goes
            // on, leaving `listed` at S_FALSE.
            if (read.failure() != S_OK) {
                return read.failure();
            }
            ListedTree<Node> tree;
            HRESULT listed = S_FALSE;
            if (read.isOk()) {
                listed = listImage(metadata, tree);
                if (listed != S_OK && listed != S_FALSE) {
                    return listed;
                }
            }
            // A single image is listed without a number folder, and if it cannot be listed there
            // is nothing to show, so the file is turned down.
            if (!severalImages) {
                if (listed != S_OK) {
                    return S_FALSE;
                }
                m_items = std::move(tree.items);
                m_nodes = std::move(tree.nodes);
                break;
            }
            // Among several images a damaged one does not stop the others: its folder carries the
            // error, along with whatever items the tree already holds.
            addImage(image + 1, listed == S_OK ? read : ItemOutcome::of(engine::kDataError), tree);
        }
        return readLinkTargets(blobs);
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<WimDecoder>(input, m_size, m_header, m_table, m_nodes);
    }

private:
    ItemOutcome readMetadata(wim::BlobReader& blobs, const wim::BlobLocation& blob, UInt64& budget,
                             std::vector<Byte>& metadata) {
        // The blob's claimed size is charged before reading, so the reserve below is bounded too.
        // With 65 MiB left, a 40 MiB image passes and a second of 40 MiB is refused.
        if (blob.size > budget) {
            return ItemOutcome::of(engine::kDataError);
        }
        budget -= blob.size;
        metadata.reserve(static_cast<std::size_t>(blob.size));
        return blobs.read(blob, [&metadata](const Byte* data, std::size_t size) {
            metadata.insert(metadata.end(), data, data + size);
            return S_OK;
        });
    }

    HRESULT listImage(const std::vector<Byte>& metadata, ListedTree<Node>& tree) const {
        UInt64 rootAt = 0;
        Dentry root;
        // The root gets no item of its own; only its subdirOffset is used, as the place where
        // listing starts.
        if (!wim::rootOffset(metadata, rootAt) || wim::readDentry(metadata, rootAt, root) != DentryRead::Entry) {
            return S_FALSE;
        }
        // Each run of entries is read once in a sound image; folders that
        // point into each other's runs may not make that quadratic.
        std::size_t entriesLeft = metadata.size() / 64 + 1024;
        // The count is captured by reference, so it is one allowance for the whole image, not one
        // for each folder. Metadata of 1 MiB allows 16384 + 1024 = 17408 reads.
        const FolderListing<Node> listFolder = [&](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return listEntries(metadata, folder, entriesLeft, entries);
        };
        return listFolderTree<Node>(Node{{}, root.subdirOffset, {}}, root.subdirOffset, listFolder,
                                    metadata.size() / 32 + 16, tree);
    }

    HRESULT listEntries(const std::vector<Byte>& metadata, const Node& folder, std::size_t& entriesLeft,
                        std::vector<FolderEntry<Node>>& entries) const {
        // Offset 0 means the folder has no run of entries, not that one begins at the buffer's
        // start.
        if (folder.subdirOffset == 0) {
            return S_OK;
        }
        UInt64 at = folder.subdirOffset;
        for (;;) {
            if (entriesLeft == 0) {
                return S_FALSE;
            }
            // End markers and damaged entries are charged as well, since this comes before the
            // read.
            --entriesLeft;
            Dentry dentry;
            const DentryRead read = wim::readDentry(metadata, at, dentry);
            if (read == DentryRead::EndOfFolder) {
                return S_OK;
            }
            if (read == DentryRead::Damaged) {
                return S_FALSE;
            }
            addEntries(dentry, entries);
            at = dentry.next;
        }
    }

    // Gives one entry for the file or folder itself and one more for each named stream, all with
    // the same times.
    void addEntries(const Dentry& dentry, std::vector<FolderEntry<Node>>& entries) const {
        Item common;
        common.attrib = dentry.attributes;
        common.cTime = fileTime(dentry.creationTime);
        common.aTime = fileTime(dentry.accessTime);
        common.mTime = fileTime(dentry.writeTime);

        FolderEntry<Node> entry;
        entry.name = dentry.name;
        entry.item = common;
        // Tested before the directory bit because a junction has both; taken as a folder it would
        // be walked instead of read as a link.
        if (dentry.isReparsePoint()) {
            // Its unnamed stream is the reparse data; a link's target is
            // read once the tree is listed.
            entry.node.reparseTag = dentry.reparseTag;
            setData(entry, dentry.unnamedHash());
        } else if (dentry.isDirectory()) {
            entry.node.subdirOffset = dentry.subdirOffset;
            // An empty folder may have no run of entries: its own place
            // tells it apart.
            entry.folderId = dentry.subdirOffset != 0 ? dentry.subdirOffset : dentry.offset | UInt64{1} << 63;
        } else {
            setData(entry, dentry.unnamedHash());
            entry.item.isRegularFile = true;
        }
        // The entry is moved away here, so the streams below start from `common` and dentry.name.
        entries.push_back(std::move(entry));

        for (const wim::NamedStream& stream : dentry.streams) {
            // The unnamed stream has already been used through unnamedHash(); listing it again
            // would give a name ending in a bare colon.
            if (stream.name.empty()) {
                continue;
            }
            FolderEntry<Node> named;
            // A stream "notes" of "a.txt" is listed beside it as "a.txt:notes".
            named.name = dentry.name + u':' + stream.name;
            named.item = common;
            // A folder's stream is plain data, so the bits that would make it look like a folder
            // or link are cleared.
            named.item.attrib = dentry.attributes & ~(wim::kAttributeDirectory | wim::kAttributeReparsePoint);
            named.item.isRegularFile = true;
            setData(named, stream.hash);
            entries.push_back(std::move(named));
        }
    }

    // The item reads the blob of `hash`. One the table lacks is in another
    // part of a split image (whose parts list only their own blobs), or
    // else lost.
    void setData(FolderEntry<Node>& entry, const Hash& hash) const {
        entry.node.hash = hash;
        if (wim::isZeroHash(hash)) {
            entry.item.size = 0;
        } else if (const wim::BlobLocation* blob = m_table.find(hash)) {
            entry.item.size = blob->size;
            entry.item.method = m_table.methodOf(*blob);
            if (blob->elsewhere) {
                entry.item.failure = engine::kUnavailable;
            }
        } else {
            // A missing blob counts as damage only when the header says there is a single part.
            entry.item.failure = m_header.totalParts > 1 ? engine::kUnavailable : engine::kDataError;
        }
    }

    // Lists one image of several under "<index>/", its folder first.
    void addImage(std::size_t index, const ItemOutcome& read, ListedTree<Node>& tree) {
        const std::string number = std::to_string(index);
        // Decimal digits are ASCII, so widening each char gives valid UTF-16.
        const std::u16string prefix(number.begin(), number.end());
        Item folder;
        folder.path = prefix;
        folder.isDir = true;
        folder.attrib = wim::kAttributeDirectory;
        if (!read.isOk()) {
            folder.failure = read.result();
        }
        m_items.push_back(std::move(folder));
        // Each item pushed needs a node at the same index, even a folder with nothing to read.
        m_nodes.push_back(Node{});
        for (std::size_t at = 0; at < tree.items.size(); ++at) {
            Item& item = tree.items[at];
            // In image 2, "dir/a.txt" becomes "2/dir/a.txt". The path is read without a test, so
            // each item in the tree must have one.
            item.path = prefix + u'/' + *item.path;
            m_items.push_back(std::move(item));
            m_nodes.push_back(tree.nodes[at]);
        }
    }

    // A symbolic link or junction lists its target; other reparse points,
    // and links whose data does not read, keep the reparse data as theirs.
    HRESULT readLinkTargets(wim::BlobReader& blobs) {
        // Each blob is read once, however many links share it.
        std::unordered_map<Hash, std::optional<std::string>, wim::HashKey> targets;
        for (std::size_t index = 0; index < m_items.size(); ++index) {
            const Node& node = m_nodes[index];
            Item& item = m_items[index];
            // An item already marked as failed keeps that failure, and an empty stream has no
            // target to read.
            if (!node.reparseTag || !wim::isLinkTag(*node.reparseTag) || item.failure ||
                wim::isZeroHash(node.hash)) {
                continue;
            }
            auto known = targets.find(node.hash);
            if (known == targets.end()) {
                std::optional<std::string> target;
                if (const HRESULT read = readLinkTarget(blobs, node, target); read != S_OK) {
                    return read;
                }
                // A blob that gave no target is remembered too, as an empty optional, so it is not
                // tried again for the next link.
                known = targets.emplace(node.hash, std::move(target)).first;
            }
            if (known->second) {
                // The size becomes the target's length in UTF-8 bytes, in place of the reparse
                // data's.
                item.size = known->second->size();
                item.linkTarget = known->second;
                item.isRegularFile = false;
            }
        }
        return S_OK;
    }

    // The target `node`'s reparse data holds, if it reads and holds one.
    HRESULT readLinkTarget(wim::BlobReader& blobs, const Node& node, std::optional<std::string>& target) const {
        const wim::BlobLocation* blob = m_table.find(node.hash);
        // Returning S_OK with `target` unset leaves the item as it was listed, with the reparse
        // data as its content.
        if (blob == nullptr || blob->size > kMaxReparseData) {
            return S_OK;
        }
        std::vector<Byte> data;
        const ItemOutcome read = blobs.read(*blob, [&data](const Byte* bytes, std::size_t size) {
            data.insert(data.end(), bytes, bytes + size);
            return S_OK;
        });
        // Data that fails its hash check is not parsed, so a damaged blob yields no target.
        if (read.isOk()) {
            target = wim::linkTarget(*node.reparseTag, data);
        }
        return read.failure();
    }

    UInt64 m_size = 0;
    // The header, table and nodes are handed to decoders by reference, so they must stay unchanged
    // while a decoder is in use.
    wim::Header m_header;
    wim::ResourceTable m_table;
    std::vector<Item> m_items;
    std::vector<Node> m_nodes;
};

}  // namespace

std::unique_ptr<FormatReader> makeWimReader() { return std::make_unique<WimReader>(); }

}  // namespace enginelib
