#include "enginelib/formats/ntfs/ntfs_reader.h"

#include <algorithm>
#include <unordered_map>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/folder_tree.h"
#include "enginelib/formats/ntfs/ntfs_data.h"
#include "enginelib/formats/ntfs/ntfs_index.h"
#include "enginelib/formats/ntfs/ntfs_reparse.h"
#include "enginelib/formats/ntfs/ntfs_volume.h"

namespace enginelib {
namespace {

using ntfs::File;
using ntfs::Stream;
using ntfs::Volume;

// The smallest index entry (a one-character name): no volume lists more
// names than its size allows this way.
constexpr UInt64 kSmallestEntry = 88;
constexpr std::size_t kMaxReparsePoint = 16 * 1024;  // the largest a reparse point may be
constexpr std::size_t kStandardInformationSize = 36;
constexpr UInt32 kAttributeDirectory = 0x10;
// Bits above are NTFS's own (0x10000000 marks a folder in a file name).
constexpr UInt32 kAttributeMask = 0x7FFF;

// What an item reads: a record (with its sequence number) and one of its
// data streams, the unnamed one for the file's own data.
struct Node {
    UInt64 reference = 0;
    std::u16string stream;
};

struct Listing {
    Volume volume;
    ListedTree<Node> tree;
};

FILETIME fileTime(UInt64 ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Reads base record `reference` names, checking that it is still the file
// the name was given to.
HRESULT readNamedFile(const Volume& volume, BoundedReader& reader, UInt64 reference, File& file) {
    const HRESULT read = ntfs::readFile(volume, reader, ntfs::recordNumber(reference), file);
    if (read != S_OK) {
        return read;
    }
    const UInt16 sequence = ntfs::sequenceNumber(reference);
    return sequence == 0 || sequence == file.record.sequence ? S_OK : S_FALSE;
}

void describeTimes(const File& file, Item& item) {
    const ntfs::Attribute* info = file.find(ntfs::kStandardInformation);
    if (info == nullptr || !info->resident || info->value.size() < kStandardInformationSize) {
        return;
    }
    const Byte* const p = info->value.data();
    item.cTime = fileTime(le64(p));
    item.mTime = fileTime(le64(p + 8));
    item.aTime = fileTime(le64(p + 24));
    item.attrib = (le32(p + 32) & kAttributeMask) | (file.record.isDirectory() ? kAttributeDirectory : 0);
}

// A stream's item fields: its size, and why it cannot be read if it cannot.
void describeStream(const Volume& volume, const Stream& stream, Item& item) {
    item.isRegularFile = true;
    item.size = stream.dataSize;
    item.failure = ntfs::unsupportedFailure(volume, stream);
    if (!item.failure && !ntfs::isMapped(volume, stream)) {
        item.failure = engine::kDataError;
    }
    if ((stream.flags & ntfs::kFlagCompressionMask) != 0) {
        item.method = "LZNT1";
    }
}

// A link's target, when the file is a reparse point. Answers false when the
// reparse point is damaged.
HRESULT reparsePoint(const Volume& volume, BoundedReader& reader, const File& file,
                     std::optional<ntfs::Reparse>& reparse) {
    Stream stream;
    if (ntfs::streamOf(volume, file, ntfs::kReparsePoint, {}, stream) != S_OK) {
        return S_OK;  // not a reparse point
    }
    std::vector<Byte> value;
    if (const HRESULT read = ntfs::readSmallStream(volume, reader, stream, kMaxReparsePoint, value); read != S_OK) {
        return read;
    }
    reparse = ntfs::readReparsePoint(value);
    return reparse ? S_OK : S_FALSE;
}

// The item of a name from its file record.
HRESULT describe(const Volume& volume, BoundedReader& reader, const File& file, FolderEntry<Node>& entry) {
    Item& item = entry.item;
    describeTimes(file, item);
    std::optional<ntfs::Reparse> reparse;
    if (const HRESULT read = reparsePoint(volume, reader, file, reparse); read != S_OK) {
        if (read != S_FALSE) {
            return read;
        }
        item.failure = engine::kDataError;
        return S_OK;
    }
    if (reparse && reparse->kind == ntfs::ReparseKind::kLink) {
        item.size = reparse->target.size();
        item.linkTarget = std::move(reparse->target);
        return S_OK;
    }
    if (file.record.isDirectory()) {
        entry.folderId = file.number;
        return S_OK;
    }
    Stream data;
    if (ntfs::streamOf(volume, file, ntfs::kData, {}, data) != S_OK) {
        item.isRegularFile = true;
        item.failure = engine::kDataError;  // a file without data, or with damaged runs
        return S_OK;
    }
    if (ntfs::mayBeInterixLink(item.attrib.value_or(0), data.dataSize) && !ntfs::unsupportedFailure(volume, data)) {
        std::vector<Byte> bytes;
        const HRESULT read = ntfs::readSmallStream(volume, reader, data, ntfs::kMaxInterixLink, bytes);
        if (read != S_OK && read != S_FALSE) {
            return read;
        }
        if (std::optional<std::string> target = ntfs::interixLinkTarget(bytes)) {
            item.size = target->size();
            item.linkTarget = std::move(*target);
            return S_OK;
        }
    }
    describeStream(volume, data, item);
    if (reparse && reparse->kind == ntfs::ReparseKind::kUnsupported) {
        item.failure = engine::kUnsupportedMethod;  // its data is kept elsewhere
    }
    return S_OK;
}

// The file's named data streams, as items "name:stream" after its own.
void appendStreams(const Volume& volume, const File& file, const FolderEntry<Node>& owner,
                   std::vector<FolderEntry<Node>>& entries) {
    for (const ntfs::Attribute& attribute : file.record.attributes) {
        if (attribute.type != ntfs::kData || attribute.name.empty() ||
            (!attribute.resident && attribute.lowestVcn != 0)) {
            continue;
        }
        FolderEntry<Node> entry;
        entry.name = owner.name + u':' + attribute.name;
        entry.node = {owner.node.reference, attribute.name};
        entry.item.mTime = owner.item.mTime;
        entry.item.cTime = owner.item.cTime;
        entry.item.aTime = owner.item.aTime;
        entry.item.attrib = owner.item.attrib.value_or(0) & ~kAttributeDirectory;
        Stream stream;
        if (ntfs::streamOf(volume, file, ntfs::kData, attribute.name, stream) == S_OK) {
            describeStream(volume, stream, entry.item);
        } else {
            entry.item.isRegularFile = true;
            entry.item.failure = engine::kDataError;
        }
        entries.push_back(std::move(entry));
    }
}

// Lists folders for the walk. What a file's record gives is kept by its
// reference: a file with many names (hard links, or an index forged to name
// one record thousands of times) is read once.
class FolderLister {
public:
    FolderLister(const Volume& volume, BoundedReader& reader, std::size_t maxEntries)
        : m_volume(volume), m_reader(reader), m_maxEntries(maxEntries) {}

    HRESULT list(const Node& folderNode, std::vector<FolderEntry<Node>>& entries) {
        File folder;
        if (const HRESULT read = readNamedFile(m_volume, m_reader, folderNode.reference, folder); read != S_OK) {
            return read;
        }
        std::vector<ntfs::IndexEntry> names;
        if (const HRESULT read = ntfs::readFolderIndex(m_volume, m_reader, folder, m_maxEntries, names); read != S_OK) {
            return read;
        }
        std::sort(names.begin(), names.end(),
                  [](const ntfs::IndexEntry& a, const ntfs::IndexEntry& b) { return a.name < b.name; });
        for (const ntfs::IndexEntry& name : names) {
            if (ntfs::recordNumber(name.reference) < ntfs::kFirstUserRecord) {
                continue;  // the volume's metadata files
            }
            const std::vector<FolderEntry<Node>>* described = nullptr;
            if (const HRESULT status = describeOnce(name.reference, described); status != S_OK) {
                return status;
            }
            // Names times streams: more than the walk will take is damage.
            if (described->size() > m_maxEntries - std::min(m_maxEntries, entries.size())) {
                return S_FALSE;
            }
            for (const FolderEntry<Node>& unnamed : *described) {
                entries.push_back(unnamed);
                entries.back().name = name.name + unnamed.name;
            }
        }
        return S_OK;
    }

private:
    // The entries of the file `reference` names, their names empty, or
    // ":stream" for its alternate streams.
    HRESULT describeOnce(UInt64 reference, const std::vector<FolderEntry<Node>>*& described) {
        auto [found, inserted] = m_described.try_emplace(reference);
        described = &found->second;
        if (!inserted) {
            return S_OK;
        }
        std::vector<FolderEntry<Node>>& entries = found->second;
        FolderEntry<Node> entry;
        entry.node.reference = reference;
        File file;
        const HRESULT read = readNamedFile(m_volume, m_reader, reference, file);
        if (read == S_FALSE) {
            entry.item.failure = engine::kDataError;  // a damaged or reused record
            entries.push_back(std::move(entry));
            return S_OK;
        }
        if (read != S_OK) {
            return read;
        }
        if (const HRESULT status = describe(m_volume, m_reader, file, entry); status != S_OK) {
            return status;
        }
        entries.push_back(std::move(entry));
        appendStreams(m_volume, file, entries.front(), entries);
        return S_OK;
    }

    const Volume& m_volume;
    BoundedReader& m_reader;
    const std::size_t m_maxEntries;
    std::unordered_map<UInt64, std::vector<FolderEntry<Node>>> m_described;
};

class NtfsDecoder final : public ItemDecoder {
public:
    NtfsDecoder(std::shared_ptr<const Listing> listing, IInStream& input, UInt64 size)
        : m_listing(std::move(listing)), m_input(input), m_size(size) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Volume& volume = m_listing->volume;
        const Node& node = m_listing->tree.nodes.at(index);
        BoundedReader reader(m_input, m_size);
        File file;
        if (const HRESULT read = readNamedFile(volume, reader, node.reference, file); read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        Stream stream;
        if (ntfs::streamOf(volume, file, ntfs::kData, node.stream, stream) != S_OK) {
            return ItemOutcome::of(engine::kDataError);
        }
        return ntfs::writeStream(volume, m_input, m_size, stream, out);
    }

private:
    std::shared_ptr<const Listing> m_listing;
    IInStream& m_input;
    const UInt64 m_size;
};

class NtfsReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_listing.reset();
        m_size = size;
        auto listing = std::make_shared<Listing>();
        BoundedReader reader(input, size);
        if (const HRESULT status = ntfs::openVolume(reader, listing->volume); status != S_OK) {
            return status;
        }
        const Volume& volume = listing->volume;
        const std::size_t maxEntries = static_cast<std::size_t>(size / kSmallestEntry + 1);
        FolderLister lister(volume, reader, maxEntries);
        const FolderListing<Node> list = [&](const Node& folder, std::vector<FolderEntry<Node>>& entries) {
            return lister.list(folder, entries);
        };
        const Node root{ntfs::kRootRecord, {}};
        const HRESULT walked = listFolderTree<Node>(root, ntfs::kRootRecord, list, maxEntries, listing->tree);
        if (walked != S_OK) {
            return walked;
        }
        m_listing = std::move(listing);
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_listing ? m_listing->tree.items : m_noItems; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<NtfsDecoder>(m_listing, input, m_size);
    }

private:
    std::shared_ptr<const Listing> m_listing;
    std::vector<Item> m_noItems;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeNtfsReader() { return std::make_unique<NtfsReader>(); }

}  // namespace enginelib
