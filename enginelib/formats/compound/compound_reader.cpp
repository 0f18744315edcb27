/*
 * Lists the streams and storages of a compound file as items and works out beforehand which ranges
 * of the file hold each stream. Opening goes from header to FAT, directory, mini stream and tree
 * walk, and each step needs what the earlier ones found. The ranges are kept in a list parallel to
 * the items, so a decoder only has to copy the ranges at its index. A damaged chain or storage
 * marks its own item as failed and leaves the others listed.
 */
#include "enginelib/formats/compound/compound_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "enginelib/core/spliced_data.h"
#include "enginelib/formats/compound/cfb_allocation.h"
#include "enginelib/formats/compound/cfb_directory.h"
#include "enginelib/formats/compound/cfb_header.h"
#include "enginelib/formats/compound/compound_names.h"

namespace enginelib {
namespace {

using compound::CfbHeader;
using compound::ChainEnd;
using compound::DirectoryEntry;
using compound::EntryType;
using compound::ReachedEntry;
using compound::SectorTable;

// Rounds up without adding to the size first, which could wrap for a forged 64-bit size. 1000
// bytes in 512-byte sectors give 1 + 1 = 2.
UInt64 sectorsFor(UInt64 size, UInt64 sectorSize) { return size / sectorSize + (size % sectorSize != 0); }

std::optional<FILETIME> fileTimeOf(UInt64 ticks) {
    // A zero time means none was stored; converted, it would show as the year 1601.
    if (ticks == 0) {
        return std::nullopt;
    }
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// Drops what lies past the file's end from `runs`.
void trimToFile(std::vector<Splice>& runs, UInt64 fileSize) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The runs are in stream order, so all later ones go too, even those inside the file:
        // kept, their bytes would move to a wrong place in the stream. This test also keeps the
        // subtraction below from wrapping.
        if (runs[i].offset >= fileSize) {
            runs.resize(i);
            return;
        }
        if (runs[i].length > fileSize - runs[i].offset) {
            // In a file of 1536 bytes, a run of 1024 bytes at offset 1024 keeps 512.
            runs[i].length = fileSize - runs[i].offset;
            runs.resize(i + 1);
            return;
        }
    }
}

// The allocation tables and the mini stream, which every stream's place
// is found through.
class StreamPlaces {
public:
    // The budget is counted in mini sectors: a file of 100 sectors of 512 bytes with 64-byte mini
    // sectors allows 800. The header is held by reference and must outlive this object.
    StreamPlaces(const CfbHeader& header, UInt64 fileSize, SectorTable fat)
        : m_header(header), m_fileSize(fileSize), m_fat(std::move(fat)),
          m_sectorBudget(compound::sectorsInFile(header, fileSize) * (header.sectorSize() >> header.miniSectorShift)) {}

    SectorTable& fat() { return m_fat; }

    // Must run before runsOf, which finds small streams through the container and mini FAT filled
    // here. How the two chains ended is not reported: what they lack shows later, as streams that
    // come out short.
    HRESULT readMiniStream(BoundedReader& file, const DirectoryEntry& root) {
        std::vector<UInt32> sectors;
        // The root entry's start sector and size describe the mini stream itself.
        m_fat.follow(root.startSector, sectorsFor(root.size, m_header.sectorSize()), m_container);
        m_fat.follow(m_header.firstMiniFatSector, SectorTable::kToEnd, sectors);
        std::vector<Byte> bytes;
        if (const HRESULT status = compound::readChainBytes(file, m_header, sectors, bytes); status != S_OK) {
            return status;
        }
        m_miniFat = SectorTable(compound::sectorNumbers(bytes));
        return S_OK;
    }

    // Where the stream's bytes lie; false when its chain holds fewer
    // than its size (the runs then hold what there is).
    bool runsOf(const DirectoryEntry& entry, std::vector<Splice>& runs) {
        runs.clear();
        if (entry.size == 0) {
            return true;
        }
        // The size alone decides which table the start sector refers to. With a cutoff of 4096, a
        // stream of 4095 bytes takes 64 mini sectors of 64 bytes, and one of 4096 bytes takes 8
        // sectors of 512.
        const bool mini = entry.size < m_header.miniStreamCutoff;
        const UInt64 needed = sectorsFor(entry.size, mini ? m_header.miniSectorSize() : m_header.sectorSize());
        // Streams of a sound file share no sector, so all their chains
        // together are no longer than the file has (mini) sectors; forged
        // entries that all name one long chain would walk it again and
        // again.
        if (needed > m_sectorBudget) {
            // The runs are still empty here, so the stream is listed with size 0 and a failure.
            return false;
        }
        std::vector<UInt32> sectors;
        const ChainEnd end = mini ? m_miniFat.follow(entry.startSector, needed, sectors)
                                  : m_fat.follow(entry.startSector, needed, sectors);
        // Charges the sectors really walked, not those wanted. They are at most `needed`, which
        // was checked against the budget, so this cannot wrap.
        m_sectorBudget -= sectors.size();
        runs = mini ? compound::miniSectorRuns(m_header, m_container, sectors, entry.size)
                    : compound::sectorRuns(m_header, sectors, entry.size);
        trimToFile(runs, m_fileSize);
        // A whole chain is not enough: its sectors may lie past the file's end and have been
        // trimmed away.
        return end == ChainEnd::kWhole && splicedSize(runs) == entry.size;
    }

private:
    const CfbHeader& m_header;
    const UInt64 m_fileSize;
    SectorTable m_fat;
    SectorTable m_miniFat;
    std::vector<UInt32> m_container;  // the mini stream's own sectors
    UInt64 m_sectorBudget;
};

// Refers to the reader's own runs, so the reader must outlive its decoders and must not be opened
// again while one is in use.
class CompoundDecoder final : public ItemDecoder {
public:
    CompoundDecoder(IInStream& input, UInt64 size, const std::vector<std::vector<Splice>>& runs)
        : m_input(input), m_size(size), m_runs(runs) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        return writeSplices(m_input, m_size, m_runs.at(index), out);
    }

private:
    IInStream& m_input;
    const UInt64 m_size;
    const std::vector<std::vector<Splice>>& m_runs;
};

class CompoundReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        // The lists are refilled only in the last step, so an open that fails leaves no items, not
        // even those of an earlier file.
        m_items.clear();
        m_runs.clear();
        m_size = size;
        BoundedReader file(input, size);
        if (const HRESULT status = compound::readCfbHeader(file, m_header); status != S_OK) {
            return status;
        }
        SectorTable fat;
        if (const HRESULT status = compound::readFat(file, m_header, fat); status != S_OK) {
            return status;
        }
        StreamPlaces places(m_header, size, std::move(fat));
        std::vector<DirectoryEntry> entries;
        if (const HRESULT status = readDirectory(file, places.fat(), entries); status != S_OK) {
            return status;
        }
        // The mini stream and the tree walk both take entry 0 as the root, so this must be known
        // first.
        if (entries.empty() || !entries[0].is(EntryType::kRoot)) {
            return S_FALSE;
        }
        if (const HRESULT status = places.readMiniStream(file, entries[0]); status != S_OK) {
            return status;
        }
        bool rootDamaged = false;
        const std::vector<ReachedEntry> reached = compound::walkDirectory(entries, rootDamaged);
        // An empty result is refused only when the root's links are bad; a sound root without
        // children opens as an empty archive.
        if (reached.empty() && rootDamaged) {
            return S_FALSE;
        }
        listItems(entries, reached, places);
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<CompoundDecoder>(input, m_size, m_runs);
    }

private:
    HRESULT readDirectory(BoundedReader& file, SectorTable& fat, std::vector<DirectoryEntry>& entries) const {
        std::vector<UInt32> sectors;
        // A broken chain keeps the sectors before the break: the entries
        // there may still hold the whole tree.
        fat.follow(m_header.firstDirectorySector, SectorTable::kToEnd, sectors);
        std::vector<Byte> bytes;
        if (const HRESULT status = compound::readChainBytes(file, m_header, sectors, bytes); status != S_OK) {
            return status;
        }
        entries = compound::parseDirectory(bytes, m_header.sizesAre32Bit());
        return S_OK;
    }

    void listItems(const std::vector<DirectoryEntry>& entries, const std::vector<ReachedEntry>& reached,
                   StreamPlaces& places) {
        const bool packed = compound::hasPackedNames(entries);
        m_items.reserve(reached.size());
        // Every item gets a place, storages too, whose runs stay empty; otherwise the indices of
        // items and runs would drift apart.
        m_runs.resize(reached.size());
        for (std::size_t i = 0; i < reached.size(); ++i) {
            const DirectoryEntry& entry = entries[reached[i].index];
            Item item;
            std::u16string name = compound::displayName(entry.name, packed);
            if (name.empty()) {
                // Without a name the path would end in a bare slash or be empty, so the entry's
                // number stands in, as in "[entry 7]".
                name = u"[entry " + asUtf16(std::to_string(reached[i].index)) + u"]";
            }
            // The walk puts each storage before what it holds, and each pass adds exactly one
            // item, so the parent's finished path is already at its index.
            item.path = reached[i].parent == ReachedEntry::kAtRoot ? name : *m_items[reached[i].parent].path + u'/' + name;
            item.cTime = fileTimeOf(entry.creationTime);
            item.mTime = fileTimeOf(entry.modificationTime);
            if (entry.is(EntryType::kStorage)) {
                item.isDir = true;
                item.attrib = FILE_ATTRIBUTE_DIRECTORY;
                // Only the storage is marked; children that were reached are listed and judged by
                // their own chains.
                if (reached[i].childrenDamaged) {
                    item.failure = engine::kDataError;
                }
            } else {
                item.isRegularFile = true;
                if (!places.runsOf(entry, m_runs[i])) {
                    item.failure = engine::kDataError;
                }
                // What the chain really holds, never more than stated.
                item.size = splicedSize(m_runs[i]);
            }
            m_items.push_back(std::move(item));
        }
    }

    static std::u16string asUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    CfbHeader m_header;
    UInt64 m_size = 0;
    std::vector<Item> m_items;
    std::vector<std::vector<Splice>> m_runs;
};

}  // namespace

std::unique_ptr<FormatReader> makeCompoundReader() { return std::make_unique<CompoundReader>(); }

}  // namespace enginelib
