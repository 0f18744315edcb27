#include "enginelib/formats/pe/pe_resources.h"

#include <array>

#include "engine/properties.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib::pe {
namespace {

using executable::ImagePart;

constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr UInt32 kHighBit = 0x80000000;

// The standard types, by their number.
constexpr std::array<const char16_t*, 25> kTypeNames{
    nullptr,      u"CURSOR",       u"BITMAP",     u"ICON",       u"MENU",      u"DIALOG",  u"STRING",
    u"FONTDIR",   u"FONT",         u"ACCELERATOR", u"RCDATA",    u"MESSAGETABLE", u"GROUP_CURSOR", nullptr,
    u"GROUP_ICON", nullptr,        u"VERSION",    u"DLGINCLUDE", nullptr,      u"PLUGPLAY", u"VXD",
    u"ANICURSOR", u"ANIICON",      u"HTML",       u"MANIFEST"};

// The resource section's bytes, read once; every offset of the directory
// counts from its start.
class Directory {
public:
    explicit Directory(std::vector<Byte> bytes) : m_bytes(std::move(bytes)) {}

    bool holds(UInt64 offset, UInt64 size) const { return offset <= m_bytes.size() && size <= m_bytes.size() - offset; }
    const Byte* at(UInt64 offset) const { return m_bytes.data() + offset; }
    std::size_t size() const { return m_bytes.size(); }

    // A name entry's string: a 16-bit length, then UTF-16LE units. '/'
    // would split the item's path, so it becomes '_'.
    std::optional<std::u16string> string(UInt64 offset) const {
        if (!holds(offset, 2)) {
            return std::nullopt;
        }
        const UInt64 units = le16(at(offset));
        if (!holds(offset + 2, units * 2)) {
            return std::nullopt;
        }
        std::u16string name = decodeUtf16LeName(at(offset + 2), static_cast<std::size_t>(units * 2));
        for (char16_t& c : name) {
            c = c == u'/' ? u'_' : c;
        }
        return name;
    }

private:
    const std::vector<Byte> m_bytes;
};

struct Entry {
    std::u16string name;
    std::optional<UInt32> id;  // for entries known by number
    bool isDirectory;
    UInt64 target;  // a subdirectory's or a data entry's offset
};

std::u16string entryName(const Directory& directory, UInt32 nameOrId, std::size_t level) {
    if (nameOrId & kHighBit) {
        if (std::optional<std::u16string> name = directory.string(nameOrId & ~kHighBit)) {
            return *name;
        }
        return executable::numberedName(u"[bad name ", nameOrId & ~kHighBit) + u"]";
    }
    if (level == 0 && nameOrId < kTypeNames.size() && kTypeNames[nameOrId] != nullptr) {
        return kTypeNames[nameOrId];
    }
    return executable::numberedName(u"", nameOrId);
}

// The entries of the directory at `offset`, as many as lie inside the
// section.
std::vector<Entry> entriesAt(const Directory& directory, UInt64 offset, std::size_t level) {
    std::vector<Entry> entries;
    if (!directory.holds(offset, kDirectoryHeaderSize)) {
        return entries;
    }
    const UInt64 count = UInt64{le16(directory.at(offset + 12))} + le16(directory.at(offset + 14));
    for (UInt64 i = 0; i < count; ++i) {
        const UInt64 entryAt = offset + kDirectoryHeaderSize + i * kEntrySize;
        if (!directory.holds(entryAt, kEntrySize)) {
            break;
        }
        const UInt32 nameOrId = le32(directory.at(entryAt));
        const UInt32 target = le32(directory.at(entryAt + 4));
        entries.push_back({entryName(directory, nameOrId, level),
                           (nameOrId & kHighBit) ? std::nullopt : std::optional<UInt32>(nameOrId),
                           (target & kHighBit) != 0, target & ~kHighBit});
    }
    return entries;
}

class ResourceWalk {
public:
    ResourceWalk(const Directory& directory, const std::vector<PeSection>& sections, std::vector<Resource>& resources)
        : m_directory(directory), m_sections(sections), m_resources(resources),
          // Each real resource has a data entry of its own in the section:
          // more items than that are entries shared by a forged directory.
          m_budget(directory.size() / kDataEntrySize),
          // Nor can a real directory hold more entries than fit in it.
          m_entryBudget(directory.size() / kEntrySize) {}

    // `ids` holds the numbers of the type and the name above `offset`.
    void walk(UInt64 offset, const std::u16string& path, std::size_t level, std::array<std::optional<UInt32>, 2> ids) {
        const std::vector<Entry> entries = entriesAt(m_directory, offset, level);
        for (const Entry& entry : entries) {
            if (m_entryBudget == 0) {
                return;
            }
            --m_entryBudget;
            // Below the language level nothing is followed: no loop can form.
            const bool lastLevel = level == 2;
            std::u16string name = path + u"/" + entry.name;
            if (lastLevel && entries.size() == 1) {
                name = path;
            }
            if (level < ids.size()) {
                ids[level] = entry.id;
            }
            if (entry.isDirectory) {
                if (!lastLevel) {
                    walk(entry.target, name, level + 1, ids);
                }
            } else {
                addData(entry.target, name, ids);
            }
            if (m_resources.size() >= m_budget) {
                return;
            }
        }
    }

private:
    void addData(UInt64 offset, const std::u16string& name, const std::array<std::optional<UInt32>, 2>& ids) {
        if (m_resources.size() >= m_budget || !m_directory.holds(offset, kDataEntrySize)) {
            return;
        }
        Resource resource{{}, ids[0], ids[1]};
        ImagePart& part = resource.part;
        part.name = name;
        part.size = le32(m_directory.at(offset + 4));
        if (const std::optional<UInt64> at = fileOffsetOf(m_sections, le32(m_directory.at(offset)), part.size)) {
            part.offset = *at;
        } else {
            part.failure = engine::kDataError;
        }
        m_resources.push_back(std::move(resource));
    }

    const Directory& m_directory;
    const std::vector<PeSection>& m_sections;
    std::vector<Resource>& m_resources;
    const std::size_t m_budget;
    std::size_t m_entryBudget;
};

}  // namespace

HRESULT readResources(BoundedReader& file, const std::vector<PeSection>& sections, UInt32 rva,
                      std::vector<Resource>& resources) {
    if (rva == 0) {
        return S_OK;
    }
    // The directory and the data it points at lie in the section that maps
    // the directory's start: read all of that section from there.
    for (const PeSection& section : sections) {
        if (section.rawSize == 0 || rva < section.virtualAddress || rva - section.virtualAddress >= section.rawSize) {
            continue;
        }
        const UInt64 into = rva - section.virtualAddress;
        const UInt64 fileAt = section.fileOffset + into;
        if (fileAt > file.size()) {
            return S_OK;
        }
        const UInt64 length = std::min<UInt64>(section.rawSize - into, file.size() - fileAt);
        std::vector<Byte> bytes(static_cast<std::size_t>(length));
        if (const HRESULT read = file.readAt(fileAt, bytes.data(), bytes.size()); read != S_OK) {
            return read == S_FALSE ? S_OK : read;
        }
        const Directory directory(std::move(bytes));
        ResourceWalk(directory, sections, resources).walk(0, u"RSRC", 0, {});
        return S_OK;
    }
    return S_OK;
}

}  // namespace enginelib::pe
