/*
 * Lists a UDF image as items and later decodes them by index. Opening reads the volume, walks the
 * folders from its root through a listing callback, and keeps two parallel vectors: the items
 * callers see and the ICB address behind each of them. A decoder reads the entry again from that
 * address and writes its data. S_FALSE from the UDF side hands the same input to the fallback
 * reader, if there is one, which then answers for items and decoders; stream failures are returned
 * as they are.
 */
#include "enginelib/formats/udf/udf_reader.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/udf/udf_directory.h"
#include "enginelib/formats/udf/udf_file_data.h"
#include "enginelib/formats/udf/udf_names.h"
#include "enginelib/formats/udf/udf_volume.h"

namespace enginelib {
namespace {

using udf::BlockAddress;
using udf::FileEntry;

// Serves twice: as the limit for reading one folder, and as the fixed part of the budget for the
// whole walk.
constexpr UInt64 kMaxFolderBytes = 256ULL * 1024 * 1024;
constexpr UInt64 kFolderBytesPerImageByte = 4;
// A link target longer than a path can be is damage, not a target.
constexpr UInt64 kMaxLinkBytes = 4096;
constexpr UInt32 kHiddenAttribute = 0x2;
// The smallest file identifier descriptor, which bounds the entries.
constexpr UInt64 kSmallestIdentifier = 40;

// What the walk carries beside each item; the address is enough to find the entry again when
// decoding.
struct Node {
    BlockAddress icb;
};

std::optional<FILETIME> fileTimeOf(const std::optional<udf::UnixTime>& time) {
    return time ? fileTimeFrom(time->seconds, time->nanoseconds) : std::nullopt;
}

// Holds references to the reader's volume and nodes, so the reader must outlive it and must not be
// reopened while it is in use.
class UdfDecoder final : public ItemDecoder {
public:
    UdfDecoder(IInStream& input, UInt64 size, const udf::Volume& volume, const std::vector<Node>& nodes)
        : m_input(input), m_image(input, size), m_volume(volume), m_nodes(nodes) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        FileEntry entry;
        // The index is a position in the reader's item list, which the nodes match one for one; it
        // must be below their count.
        const BlockAddress icb = m_nodes[index].icb;
        if (const HRESULT read = udf::readFileEntry(m_image, m_volume, icb, entry); read != S_OK) {
            // S_FALSE means damaged data, so the stream status is reported as S_OK; a real stream
            // failure is passed on beside the data error.
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        return udf::writeFileData(m_input, m_image, m_volume, entry, icb, out);
    }

private:
    IInStream& m_input;
    BoundedReader m_image;
    const udf::Volume& m_volume;
    const std::vector<Node>& m_nodes;
};

// Lives for one walk. It caches entries by ICB key, counts down the folder bytes that may still be
// read, and remembers which folders had damaged identifiers.
class UdfTree {
public:
    // The budget grows with the image: one of 10 MiB allows 4 * 10 + 256 = 296 MiB of folder data
    // over the whole walk.
    UdfTree(BoundedReader& image, const udf::Volume& volume)
        : m_image(image), m_volume(volume), m_folderBytesLeft(kFolderBytesPerImageByte * image.size() + kMaxFolderBytes) {}

    HRESULT list(const Node& folder, std::vector<FolderEntry<Node>>& entries) {
        const FileEntry* found = nullptr;
        if (const HRESULT read = entryAt(folder.icb, found); read != S_OK) {
            return read;
        }
        const FileEntry& entry = *found;
        // Folders may all name the same bytes: what the walk reads of them
        // stays within a few times the image.
        if (entry.size > m_folderBytesLeft) {
            return S_FALSE;
        }
        // Charged by the stated size before reading, so a folder whose read then fails has still
        // used up its share.
        m_folderBytesLeft -= entry.size;
        std::vector<Byte> bytes;
        if (const HRESULT read = udf::readFileBytes(m_image, m_volume, entry, folder.icb, kMaxFolderBytes, bytes);
            read != S_OK) {
            return read;
        }
        std::vector<udf::FileIdentifier> children;
        // Damage does not stop the listing: the children that were parsed are still added, and the
        // folder is only marked, for openUdf to report once the walk is over.
        if (!udf::parseFileIdentifiers(bytes, children)) {
            m_damaged.insert(folder.icb.key());
        }
        for (udf::FileIdentifier& child : children) {
            FolderEntry<Node> listed;
            listed.name = std::move(child.name);
            listed.node = Node{child.icb};
            if (const HRESULT described = describe(child, listed); described != S_OK) {
                return described;
            }
            entries.push_back(std::move(listed));
        }
        return S_OK;
    }

    bool damaged(const Node& folder) const { return m_damaged.count(folder.icb.key()) != 0; }

private:
    // The item of one child, from its entry; a child whose entry does not
    // read is listed as failing, with its name.
    // The entry at `icb`, read once however many names lead to it.
    HRESULT entryAt(BlockAddress icb, const FileEntry*& entry) {
        const auto cached = m_entries.find(icb.key());
        if (cached != m_entries.end()) {
            // An empty slot records an entry that was found invalid, so it is not read again. The
            // pointer handed out stays good while others are added, because unordered_map does not
            // move its elements when it grows.
            entry = cached->second ? &*cached->second : nullptr;
            return cached->second ? S_OK : S_FALSE;
        }
        FileEntry read;
        const HRESULT status = udf::readFileEntry(m_image, m_volume, icb, read);
        // Stream failures are not cached; a later call for the same address reads again.
        if (status != S_OK && status != S_FALSE) {
            return status;
        }
        auto& slot = m_entries[icb.key()];
        if (status == S_OK) {
            slot = std::move(read);
            entry = &*slot;
        }
        return status;
    }

    // Fills in one child's item from its entry. Only a stream failure stops the walk; an invalid
    // entry or link target becomes a failure on the item itself.
    HRESULT describe(const udf::FileIdentifier& child, FolderEntry<Node>& listed) {
        const FileEntry* found = nullptr;
        const HRESULT read = entryAt(child.icb, found);
        if (read != S_OK) {
            if (read != S_FALSE) {
                return read;
            }
            listed.item.failure = engine::kDataError;
            // With no entry to ask, the parent's identifier is the only word on whether this is a
            // folder.
            if (child.folder) {
                listed.folderId = child.icb.key();
            }
            return S_OK;
        }
        const FileEntry& entry = *found;
        Item& item = listed.item;
        // Once the entry reads, its own type decides, not the flag in the parent's identifier.
        const bool folder = entry.fileType == udf::kFolderType;
        const UInt32 mode = udf::unixModeOf(entry);
        item.attrib = attributesFromUnixMode(mode, folder) | (child.hidden ? kHiddenAttribute : 0);
        item.mTime = fileTimeOf(entry.modified);
        item.aTime = fileTimeOf(entry.accessed);
        item.cTime = fileTimeOf(entry.created);
        if (folder) {
            listed.folderId = child.icb.key();
            return S_OK;
        }
        // Real-time files hold plain data too; 0 leaves the type unstated.
        item.isRegularFile = entry.fileType == udf::kFileType || entry.fileType == udf::kRealTimeFileType ||
                             entry.fileType == 0;
        // Devices, sockets and the like get size 0; a link gets the length of its target in
        // readLinkTarget.
        item.size = item.isRegularFile ? entry.size : 0;
        if (entry.fileType == udf::kSymbolicLinkType) {
            return readLinkTarget(entry, child.icb, item);
        }
        return S_OK;
    }

    HRESULT readLinkTarget(const FileEntry& entry, BlockAddress icb, Item& item) {
        std::vector<Byte> bytes;
        const HRESULT read = udf::readFileBytes(m_image, m_volume, entry, icb, kMaxLinkBytes, bytes);
        if (read != S_OK && read != S_FALSE) {
            return read;
        }
        std::optional<std::string> target;
        if (read == S_OK) {
            target = udf::linkTargetFromComponents(bytes.data(), bytes.size());
        }
        if (!target) {
            item.failure = engine::kDataError;
            return S_OK;
        }
        // The size becomes the UTF-8 length of the decoded path, not that of the stored
        // components. It is taken before the string is moved away.
        item.size = target->size();
        item.linkTarget = std::move(*target);
        return S_OK;
    }

    BoundedReader& m_image;
    const udf::Volume& m_volume;
    UInt64 m_folderBytesLeft;
    std::unordered_map<UInt64, std::optional<FileEntry>> m_entries;
    std::unordered_set<UInt64> m_damaged;
};

class UdfReader final : public FormatReader {
public:
    explicit UdfReader(FallbackReaderFactory fallback) : m_fallback(std::move(fallback)) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        const HRESULT opened = openUdf(input, size);
        if (opened != S_FALSE || !m_fallback) {
            return opened;
        }
        // The fallback must not be mixed with UDF results, and from here on m_other being set is
        // what sends the other methods to it.
        m_items.clear();
        m_nodes.clear();
        m_other = m_fallback();
        return m_other ? m_other->open(input, size, password) : S_FALSE;
    }

    const std::vector<Item>& items() const override { return m_other ? m_other->items() : m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        if (m_other) {
            return m_other->newDecoder(input);
        }
        return std::make_unique<UdfDecoder>(input, m_size, m_volume, m_nodes);
    }

private:
    HRESULT openUdf(IInStream& input, UInt64 size) {
        BoundedReader image(input, size);
        m_size = size;
        if (const HRESULT opened = udf::Volume::open(image, m_volume); opened != S_OK) {
            return opened;
        }
        UdfTree tree(image, m_volume);
        const FolderListing<Node> listing = [&tree](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return tree.list(folder, entries);
        };
        ListedTree<Node> listed;
        // The root has no identifier to describe it, so the walk is started from the address the
        // file set gave.
        const Node root{m_volume.root()};
        // The item limit follows from the image size: 4000 bytes give 4000 / 40 + 1 = 101.
        const HRESULT walked =
            listFolderTree(root, root.icb.key(), listing, size / kSmallestIdentifier + 1, listed);
        if (walked != S_OK) {
            return walked;
        }
        // A damaged root counts as the tree not reading at all, which lets open try the fallback;
        // damage deeper down only marks the folder it is in.
        if (tree.damaged(root)) {
            return S_FALSE;
        }
        for (std::size_t i = 0; i < listed.items.size(); ++i) {
            if (listed.items[i].isDir && tree.damaged(listed.nodes[i])) {
                listed.items[i].failure = engine::kDataError;
            }
        }
        // Both vectors move together, because decoders use an item's index to find its node.
        m_items = std::move(listed.items);
        m_nodes = std::move(listed.nodes);
        return S_OK;
    }

    FallbackReaderFactory m_fallback;
    std::unique_ptr<FormatReader> m_other;
    UInt64 m_size = 0;
    udf::Volume m_volume;
    std::vector<Item> m_items;
    std::vector<Node> m_nodes;
};

}  // namespace

std::unique_ptr<FormatReader> makeUdfReader(FallbackReaderFactory fallback) {
    return std::make_unique<UdfReader>(std::move(fallback));
}

}  // namespace enginelib
