/*
 * Turns an ELF file's header, program header table and section header table into an ImageLayout.
 * The fixed header is read first. It settles the byte order and word size held in Fields, through
 * which all later numbers are decoded, and it locates the two tables, which are read whole before
 * anything is put into the layout. Sections with file bytes become parts, and non-empty loadable
 * segments stand in for them when there is no section table. Along the way imageEnd grows to the
 * furthest byte that a header, table, segment or section claims, so that what follows can be
 * treated as overlay.
 */
#include "enginelib/formats/elf/elf_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::elf {
namespace {

using executable::ImageLayout;
using executable::ImagePart;

constexpr std::size_t kHeaderSize64 = 64;
constexpr std::size_t kHeaderSize32 = 52;
constexpr Byte kClass32 = 1;
constexpr Byte kClass64 = 2;
constexpr Byte kLittleEndian = 1;
constexpr Byte kBigEndian = 2;
constexpr UInt32 kNullSection = 0;
constexpr UInt32 kNoBitsSection = 8;  // occupies no file space
constexpr UInt32 kLoadSegment = 1;
constexpr UInt64 kExtendedIndex = 0xFFFF;  // the real value is in section 0

// The fields of one ELF file, in its byte order and word size.
class Fields {
public:
    Fields(bool bigEndianFile, bool wide) : m_bigEndian(bigEndianFile), m_wide(wide) {}

    bool wide() const { return m_wide; }
    UInt64 u16(const Byte* p) const { return field(p, 2); }
    UInt64 u32(const Byte* p) const { return field(p, 4); }
    // An address-sized field: 4 bytes in a 32-bit file, 8 in a 64-bit one.
    UInt64 word(const Byte* p) const { return field(p, m_wide ? 8 : 4); }

private:
    // Bytes are assembled one field at a time in the file's order, so neither the host's byte
    // order nor the alignment of the pointer matters.
    UInt64 field(const Byte* p, int size) const { return m_bigEndian ? bigEndian(p, size) : littleEndian(p, size); }

    const bool m_bigEndian;
    const bool m_wide;
};

// The section header fields the layout needs, widened to 64 bits so that both file classes share
// the code after sectionAt.
struct Section {
    UInt64 nameAt;
    UInt64 type;
    UInt64 offset;
    UInt64 size;
    UInt64 link;
};

Section sectionAt(const Fields& f, const Byte* p) {
    // The name and type sit at 0 and 4 in both classes. The flags and address that follow are
    // word-sized, so the file offset comes at 24 in a 64-bit header and at 16 in a 32-bit one.
    if (f.wide()) {
        return {f.u32(p), f.u32(p + 4), f.word(p + 24), f.word(p + 32), f.u32(p + 40)};
    }
    return {f.u32(p), f.u32(p + 4), f.u32(p + 16), f.u32(p + 20), f.u32(p + 24)};
}

bool hasFileBytes(const Section& section) {
    // A no-bits section states a size that it takes up in memory only. Counting it would claim
    // file bytes that belong to something else.
    return section.type != kNullSection && section.type != kNoBitsSection && section.size != 0;
}

// A header table read whole: it must lie inside the file, so its size is
// bounded by the file's.
HRESULT readTable(BoundedReader& file, UInt64 offset, UInt64 count, UInt64 entrySize, std::vector<Byte>& table) {
    // An absent table succeeds and stays empty, whatever its offset and entry size say.
    if (count == 0) {
        return S_OK;
    }
    // Dividing first keeps count * entrySize from overflowing, and the product is then at most the
    // file size, so the subtraction cannot wrap. In a 1000-byte file with 64-byte entries, 16
    // entries are refused (1000 / 64 is 15), and 15 entries take 960 bytes and may start at 40 at
    // the latest.
    if (entrySize == 0 || count > file.size() / entrySize || offset > file.size() - count * entrySize) {
        return S_FALSE;
    }
    table.resize(static_cast<std::size_t>(count * entrySize));
    return file.readAt(offset, table.data(), table.size());
}

// The section's name from the name table, or "[section N]".
std::u16string sectionName(const std::vector<Byte>& names, const Section& section, std::size_t index) {
    const std::u16string fallback = executable::numberedName(u"[section ", index) + u"]";
    // This also catches a name table that was not loaded: with no bytes, every offset is out of
    // range.
    if (section.nameAt >= names.size()) {
        return fallback;
    }
    // Only the rest of the table is passed on, so a name without a terminating zero stops at the
    // table's end.
    return executable::fixedName(names.data() + section.nameAt, names.size() - static_cast<std::size_t>(section.nameAt),
                                 fallback);
}

// Saturates instead of wrapping, since offsets and sizes come unchecked from the headers. Offset
// 0xFFFFFFFFFFFFFFF0 with size 0x20 gives 0xFFFFFFFFFFFFFFFF, not 0x10, which would place the end
// before the start.
UInt64 endOf(UInt64 offset, UInt64 size) { return offset + std::min(size, ~UInt64{0} - offset); }

}  // namespace

// Appends to layout.sections, so the caller passes a fresh layout and uses it only on S_OK.
HRESULT readElfLayout(BoundedReader& file, ImageLayout& layout) {
    std::array<Byte, kHeaderSize64> header{};
    std::size_t got = 0;
    // A short read is accepted here because a 32-bit header needs just 52 of the 64 bytes. The
    // 64-bit case is checked again once the class is known.
    if (const HRESULT read = file.readSome(0, header.data(), header.size(), got); read != S_OK) {
        return read;
    }
    const Byte* h = header.data();
    if (got < kHeaderSize32 || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[6] != 1 ||
        (h[4] != kClass32 && h[4] != kClass64) || (h[5] != kLittleEndian && h[5] != kBigEndian)) {
        return S_FALSE;
    }
    const Fields f(h[5] == kBigEndian, h[4] == kClass64);
    if (f.wide() && got < kHeaderSize64) {
        return S_FALSE;
    }
    const std::size_t tables = f.wide() ? 32 : 28;  // e_phoff, then e_shoff
    const std::size_t sizes = f.wide() ? 52 : 40;   // e_ehsize, then the entry sizes and counts
    const UInt64 programsAt = f.word(h + tables);
    const UInt64 sectionsAt = f.word(h + tables + (f.wide() ? 8 : 4));
    const UInt64 programEntry = f.u16(h + sizes + 2);
    const UInt64 programCount = f.u16(h + sizes + 4);
    const UInt64 sectionEntry = f.u16(h + sizes + 6);
    UInt64 sectionCount = f.u16(h + sizes + 8);
    UInt64 namesIndex = f.u16(h + sizes + 10);
    const std::size_t minimumSection = f.wide() ? 64 : 40;
    const std::size_t minimumProgram = f.wide() ? 56 : 32;

    // Files with 0xFF00 sections or more keep the count and the name
    // table's index in section 0.
    if (sectionsAt != 0 && (sectionCount == 0 || namesIndex == kExtendedIndex)) {
        std::vector<Byte> first;
        // sectionAt reads at fixed offsets within the entry, so a smaller entry would be read past
        // its end.
        if (sectionEntry < minimumSection) {
            return S_FALSE;
        }
        if (const HRESULT read = readTable(file, sectionsAt, 1, sectionEntry, first); read != S_OK) {
            return read;
        }
        const Section zero = sectionAt(f, first.data());
        sectionCount = sectionCount == 0 ? zero.size : sectionCount;
        namesIndex = namesIndex == kExtendedIndex ? zero.link : namesIndex;
    }

    std::vector<Byte> programs;
    std::vector<Byte> sections;
    // Entries larger than the known structure are accepted and stepped over by their stated size.
    // The entry size of a table with no entries is not looked at.
    if ((programCount != 0 && programEntry < minimumProgram) || (sectionCount != 0 && sectionEntry < minimumSection)) {
        return S_FALSE;
    }
    if (const HRESULT read = readTable(file, programsAt, programCount, programEntry, programs); read != S_OK) {
        return read;
    }
    if (const HRESULT read = readTable(file, sectionsAt, sectionCount, sectionEntry, sections); read != S_OK) {
        return read;
    }

    layout.imageEnd = std::max<UInt64>(f.u16(h + sizes), f.wide() ? kHeaderSize64 : kHeaderSize32);
    if (!programs.empty()) {
        layout.imageEnd = std::max(layout.imageEnd, programsAt + programs.size());
    }
    std::vector<ImagePart> segments;
    for (UInt64 i = 0; i < programCount; ++i) {
        const Byte* p = programs.data() + i * programEntry;
        const UInt64 offset = f.wide() ? f.word(p + 8) : f.u32(p + 4);
        const UInt64 size = f.wide() ? f.word(p + 32) : f.u32(p + 16);
        // Segments of any type push the image's end out, though only loadable ones with file bytes
        // are listed.
        layout.imageEnd = std::max(layout.imageEnd, endOf(offset, size));
        if (f.u32(p) == kLoadSegment && size != 0) {
            // The number counts listed segments from 1; it is not the index in the program header
            // table.
            const std::u16string name = executable::numberedName(u"[segment ", segments.size() + 1) + u"]";
            segments.push_back(executable::rangePart(name, offset, size));
        }
    }

    std::vector<Byte> names;
    if (namesIndex < sectionCount) {
        const Section table = sectionAt(f, sections.data() + namesIndex * sectionEntry);
        // A name table outside the file leaves the sections numbered.
        if (table.type != kNoBitsSection && table.offset <= file.size() && table.size <= file.size() - table.offset) {
            names.resize(static_cast<std::size_t>(table.size));
            const HRESULT read = file.readAt(table.offset, names.data(), names.size());
            // S_FALSE does not stop the listing, as names are optional here. Any other failure is
            // returned.
            if (read != S_OK && read != S_FALSE) {
                return read;
            }
        }
    }
    for (UInt64 i = 0; i < sectionCount; ++i) {
        const Section section = sectionAt(f, sections.data() + i * sectionEntry);
        if (!hasFileBytes(section)) {
            continue;
        }
        // The index counts skipped sections too, so "[section 5]" is entry 5 of the table.
        const std::u16string name = sectionName(names, section, static_cast<std::size_t>(i));
        layout.sections.push_back(executable::rangePart(name, section.offset, section.size));
        layout.imageEnd = std::max(layout.imageEnd, endOf(section.offset, section.size));
    }
    if (!sections.empty()) {
        // Listing the table as a part keeps its bytes from showing up as a gap.
        layout.sections.push_back(executable::rangePart(u"[section headers]", sectionsAt, sections.size()));
        layout.imageEnd = std::max(layout.imageEnd, sectionsAt + sections.size());
    } else {
        layout.sections = std::move(segments);
    }
    return S_OK;
}

}  // namespace enginelib::elf
