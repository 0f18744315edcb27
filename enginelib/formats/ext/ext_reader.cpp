/*
 * Lists an ext image as a flat set of items and later decodes single items by index. Opening reads
 * the volume's geometry, requires inode 2 to be a directory and walks the folders from there,
 * collecting items and their inode numbers in one Listing. That Listing is published only once the
 * walk has succeeded, and is then shared read-only with the decoders. A decoder goes from item
 * index to inode number and reads the inode again through its own stream, so decoding relies on an
 * earlier successful open.
 */
#include "enginelib/formats/ext/ext_reader.h"

#include "enginelib/core/folder_tree.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/ext/ext_block_map.h"
#include "enginelib/formats/ext/ext_directory.h"
#include "enginelib/formats/ext/ext_file_data.h"

namespace enginelib {
namespace {

using ext::Inode;
using ext::Volume;

// The smallest directory record (a one-byte name): no image lists more
// entries than its size allows this way.
constexpr UInt64 kSmallestRecord = 12;
constexpr std::size_t kMaxLinkTarget = 4096;  // PATH_MAX, as the kernel bounds it

// Kept whole for decoding: the tree gives the inode number behind an item index, and the volume
// gives the geometry needed to find that inode again.
struct Listing {
    Volume volume;
    ListedTree<UInt32> tree;  // each item's inode number
};

// Why an inode's data cannot be decoded here, if it cannot.
std::optional<Int32> unsupportedFailure(const Volume& volume, const Inode& inode) {
    // The inode's compression flag counts only when the volume declares the feature, while the
    // encryption flag counts by itself.
    const bool compressed =
        (volume.incompatible & ext::kIncompatCompression) != 0 && inode.has(ext::kFlagCompressed);
    if (inode.has(ext::kFlagEncrypted) || compressed) {
        return engine::kUnsupportedMethod;
    }
    return std::nullopt;
}

std::optional<FILETIME> fileTime(const ext::InodeTime& time) { return fileTimeFrom(time.seconds, time.nanoseconds); }

// The target of a symbolic link: in i_block when it is short and has no
// block of its own, else in its data.
HRESULT linkTarget(const Volume& volume, BoundedReader& reader, const Inode& inode, std::string& target) {
    // The sector count includes an attribute block, which says nothing about where the target is.
    // With 4096-byte clusters that block accounts for 8 sectors: a 20-byte link with 8 sectors is
    // still read from i_block, one with 16 has a data block of its own.
    const UInt64 attributeSectors = inode.attributeBlock != 0 ? volume.clusterSize / 512 : 0;
    const bool fast = !inode.has(ext::kFlagInlineData) && inode.size < ext::kInlineBlockBytes &&
                      inode.sectors <= attributeSectors;
    if (fast) {
        // The size is below 60 here, so the copy stays inside blockField.
        target.assign(reinterpret_cast<const char*>(inode.blockField.data()), static_cast<std::size_t>(inode.size));
        return S_OK;
    }
    return ext::readSmallData(volume, reader, inode, kMaxLinkTarget, target);
}

// The entry's item from its inode.
HRESULT describe(const Volume& volume, BoundedReader& reader, const Inode& inode, FolderEntry<UInt32>& entry) {
    // Damage is recorded in item.failure and the result is still S_OK, so one bad inode does not
    // end the listing. Only a failure other than S_FALSE while reading a link's target is
    // returned.
    Item& item = entry.item;
    item.mTime = fileTime(inode.modified);
    item.aTime = fileTime(inode.accessed);
    if (inode.created) {
        item.cTime = fileTime(*inode.created);
    }
    item.attrib = attributesFromUnixMode(inode.mode, inode.isDirectory());
    item.failure = unsupportedFailure(volume, inode);
    if (inode.isDirectory()) {
        entry.folderId = inode.number;
    } else if (inode.isRegular()) {
        item.isRegularFile = true;
        item.size = inode.size;
        // A size the inode's mapping could never reach is marked as damage at listing time. An
        // unsupported failure set above takes precedence and is not overwritten.
        if (!item.failure && inode.size > ext::largestMappedSize(volume, inode)) {
            item.failure = engine::kDataError;
        }
    } else if (inode.isSymlink() && !item.failure) {
        std::string target;
        const HRESULT status = linkTarget(volume, reader, inode, target);
        if (status == S_OK) {
            item.size = target.size();
            item.linkTarget = std::move(target);
        } else if (status == S_FALSE) {
            item.failure = engine::kDataError;
        } else {
            return status;
        }
    } else {
        // An encrypted or compressed link comes here too, because the branch above requires that
        // no failure is set; it keeps its failure and gets size 0.
        item.size = 0;  // a device node, FIFO or socket: no data
    }
    return S_OK;
}

// Holds its own reference to the listing, so reopening or destroying the reader does not pull it
// away. The input stream is only borrowed and must outlive the decoder.
class ExtDecoder final : public ItemDecoder {
public:
    ExtDecoder(std::shared_ptr<const Listing> listing, IInStream& input, UInt64 size)
        : m_listing(std::move(listing)), m_input(input), m_size(size) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Volume& volume = m_listing->volume;
        BoundedReader reader(m_input, m_size);
        Inode inode;
        if (const HRESULT status = ext::readInode(volume, reader, m_listing->tree.nodes.at(index), inode);
            status != S_OK) {
            // S_FALSE means this item alone is damaged, so it is reported with S_OK as the stream
            // status; any other status is passed along with the outcome.
            return ItemOutcome::of(engine::kDataError, status == S_FALSE ? S_OK : status);
        }
        // Worked out again from the inode just read, since the failure stored in the listed item
        // is not consulted here.
        if (const std::optional<Int32> failure = unsupportedFailure(volume, inode)) {
            return ItemOutcome::of(*failure);
        }
        // Folders and symbolic links leave here as well, with nothing written to the output: a
        // link's target belongs to its item, filled in while listing.
        if (!inode.isRegular()) {
            return ItemOutcome::ok();  // a node without data
        }
        return ext::writeFileData(volume, m_input, m_size, inode, out);
    }

private:
    std::shared_ptr<const Listing> m_listing;
    IInStream& m_input;
    const UInt64 m_size;
};

class ExtReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        // Dropped before anything can fail, so a failed open leaves an empty item list and not the
        // previous image's. Decoders made earlier keep the old listing alive through their own
        // pointers.
        m_listing.reset();
        m_size = size;
        auto listing = std::make_shared<Listing>();
        BoundedReader reader(input, size);
        if (const HRESULT status = ext::readVolume(reader, listing->volume); status != S_OK) {
            return status;
        }
        Inode root;
        if (const HRESULT status = ext::readInode(listing->volume, reader, ext::kRootInode, root); status != S_OK) {
            return status;
        }
        if (!root.isDirectory()) {
            return S_FALSE;
        }
        const Volume& volume = listing->volume;
        // The callback borrows the volume and the reader by reference; both stay in place until
        // the walk below has returned.
        const FolderListing<UInt32> listFolder = [&](const UInt32& folder,
                                                      std::vector<FolderEntry<UInt32>>& entries) {
            return listEntries(volume, reader, folder, entries);
        };
        // The entry limit follows from the image size, not from any count the image states: 1 MiB
        // gives 1048576 / 12 + 1 = 87382 entries.
        const HRESULT walked =
            listFolderTree<UInt32>(ext::kRootInode, ext::kRootInode, listFolder, size / kSmallestRecord + 1,
                                   listing->tree);
        // A walk that stops early discards the partly built tree, as m_listing has not been set
        // yet.
        if (walked != S_OK) {
            return walked;
        }
        m_listing = std::move(listing);
        return S_OK;
    }

    // The empty member vector exists so that a reference can be returned even when nothing is
    // open. The reference to a listing's items should not be kept across another open.
    const std::vector<Item>& items() const override { return m_listing ? m_listing->tree.items : m_noItems; }

    // The stream must present the same image that was opened, because m_size from that call bounds
    // the decoder's reads.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<ExtDecoder>(m_listing, input, m_size);
    }

private:
    // Failing to read the folder itself is returned to the walk, S_FALSE included, whereas a child
    // whose inode cannot be read only marks its own entry.
    static HRESULT listEntries(const Volume& volume, BoundedReader& reader, UInt32 folder,
                               std::vector<FolderEntry<UInt32>>& entries) {
        Inode inode;
        if (const HRESULT status = ext::readInode(volume, reader, folder, inode); status != S_OK) {
            return status;
        }
        if (unsupportedFailure(volume, inode)) {
            return S_OK;  // its names are encrypted: the folder's item says so
        }
        std::vector<ext::DirectoryEntry> records;
        if (const HRESULT status = ext::readDirectory(volume, reader, inode, records); status != S_OK) {
            return status;
        }
        entries.reserve(records.size());
        for (const ext::DirectoryEntry& record : records) {
            FolderEntry<UInt32> entry;
            entry.name = decodeUtf8Name(record.name);
            entry.node = record.inode;
            Inode child;
            const HRESULT status = ext::readInode(volume, reader, record.inode, child);
            if (status == S_OK) {
                if (const HRESULT described = describe(volume, reader, child, entry); described != S_OK) {
                    return described;
                }
            } else if (status == S_FALSE) {
                entry.item.failure = engine::kDataError;  // an inode the filesystem does not have
            } else {
                return status;
            }
            // A child with an unreadable inode is added too, with its name and inode number, so it
            // shows up as a failed item and does not vanish from the folder.
            entries.push_back(std::move(entry));
        }
        return S_OK;
    }

    std::shared_ptr<const Listing> m_listing;
    std::vector<Item> m_noItems;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeExtReader() { return std::make_unique<ExtReader>(); }

}  // namespace enginelib
