/*
 * Finds where a PE or ELF image ends by walking its header tables and keeping the furthest end of
 * the file ranges they describe. executableImageEnd tries the PE parser first and hands the stream
 * to the ELF parser only when that gives nothing. Content ranges named in the headers go through
 * within, so a section or segment that leaves the stream makes its parser give up instead of
 * reporting a wrong end. The ELF parser settles byte order and word size once in ElfFields, and
 * then runs tableEnd over the program headers and the section headers. No state outlives a call.
 */
#include "enginelib/formats/sfx/executable_image.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::sfx {
namespace {

// ---- PE ------------------------------------------------------------------

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderPointerAt = 0x3C;
constexpr std::size_t kCoffHeaderSize = 24;  // with the "PE\0\0" signature
constexpr std::size_t kOptionalHeaderMinimum = 64;  // up to SizeOfHeaders
constexpr std::size_t kSectionHeaderSize = 40;
constexpr UInt16 kPe32Magic = 0x10B;
constexpr UInt16 kPe32PlusMagic = 0x20B;
constexpr UInt16 kMaxSections = 96;

// An end inside the stream, or nothing.
std::optional<UInt64> within(BoundedReader& reader, UInt64 start, UInt64 length) {
    // The length is compared with what is left after start, so no sum is formed until it is known
    // to fit and a huge 64-bit offset cannot wrap round to a small end. A start equal to the
    // stream's size passes only with a length of 0.
    if (start > reader.size() || length > reader.size() - start) {
        return std::nullopt;
    }
    return start + length;
}

}  // namespace

std::optional<UInt64> peImageEnd(BoundedReader& reader) {
    std::array<Byte, kDosHeaderSize> dos{};
    if (reader.readAt(0, dos.data(), dos.size()) != S_OK || dos[0] != 'M' || dos[1] != 'Z') {
        return std::nullopt;
    }
    const UInt64 peAt = le32(dos.data() + kNewHeaderPointerAt);
    std::array<Byte, kCoffHeaderSize + kOptionalHeaderMinimum> headers{};
    // A PE header that would overlap the DOS header is refused. peAt is a 32-bit value held in 64
    // bits, so the header sizes added to it below cannot overflow.
    if (peAt < kDosHeaderSize || reader.readAt(peAt, headers.data(), headers.size()) != S_OK ||
        headers[0] != 'P' || headers[1] != 'E' || headers[2] != 0 || headers[3] != 0) {
        return std::nullopt;
    }
    const UInt16 sectionCount = le16(headers.data() + 6);
    const UInt16 optionalSize = le16(headers.data() + 20);
    const UInt16 magic = le16(headers.data() + kCoffHeaderSize);
    // The upper limit keeps the table at 96 * 40 = 3840 bytes or less. The minimum optional header
    // size makes sure that the SizeOfHeaders field read below belongs to the optional header and
    // not to the section table after it.
    if (sectionCount == 0 || sectionCount > kMaxSections || optionalSize < kOptionalHeaderMinimum ||
        (magic != kPe32Magic && magic != kPe32PlusMagic)) {
        return std::nullopt;
    }
    // The table follows the optional header at its stated size, not at the 64 bytes read here:
    // with peAt 128 and optionalSize 240 it starts at 128 + 24 + 240 = 392.
    const UInt64 tableAt = peAt + kCoffHeaderSize + optionalSize;
    std::vector<Byte> table(sectionCount * kSectionHeaderSize);
    if (reader.readAt(tableAt, table.data(), table.size()) != S_OK) {
        return std::nullopt;
    }
    std::optional<UInt64> end = within(reader, 0, le32(headers.data() + kCoffHeaderSize + 60));  // SizeOfHeaders
    // The end of the section table is the lower bound, so end holds a value from here on and the
    // loop may dereference it, even when SizeOfHeaders gave none.
    end = std::max(end.value_or(0), tableAt + table.size());
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const Byte* section = table.data() + i * kSectionHeaderSize;
        const UInt32 rawSize = le32(section + 16);
        // A section without raw data takes no room in the file, so its file pointer means nothing
        // and must not reach the range check.
        if (rawSize == 0) {
            continue;
        }
        const std::optional<UInt64> sectionEnd = within(reader, le32(section + 20), rawSize);
        if (!sectionEnd) {
            return std::nullopt;  // a section runs past the file: not an image we understand
        }
        // Sections need not lie in the file in table order: ends of 0x600 and then 0x400 must
        // leave 0x600.
        end = std::max(*end, *sectionEnd);
    }
    return end;
}

namespace {

// ---- ELF -----------------------------------------------------------------

constexpr std::size_t kElfHeaderSize64 = 64;
constexpr Byte kClass32 = 1;
constexpr Byte kClass64 = 2;
constexpr Byte kLittleEndian = 1;
constexpr Byte kBigEndian = 2;
constexpr UInt32 kNoBitsSection = 8;  // SHT_NOBITS: occupies no file space

// Reads the fields of one ELF file, in its byte order and word size.
class ElfFields {
public:
    ElfFields(bool bigEndian, bool wide) : m_bigEndian(bigEndian), m_wide(wide) {}

    bool wide() const { return m_wide; }

    UInt64 field(const Byte* p, int size) const { return m_bigEndian ? bigEndian(p, size) : littleEndian(p, size); }
    // The narrow fields are returned as UInt64 too, so sums and products made from them are
    // computed in 64 bits.
    UInt64 u16(const Byte* p) const { return field(p, 2); }
    UInt64 u32(const Byte* p) const { return field(p, 4); }
    UInt64 u64(const Byte* p) const { return field(p, 8); }
    // An address-sized field: 4 bytes in a 32-bit file, 8 in a 64-bit one.
    UInt64 word(const Byte* p) const { return field(p, m_wide ? 8 : 4); }

private:
    const bool m_bigEndian;
    const bool m_wide;
};

// One header table: where it is, how many entries of which size.
struct ElfTable {
    UInt64 offset;
    UInt64 count;
    UInt64 entrySize;
};

// The furthest end among a table's entries' contents; `contentEnd` reads
// one entry. Nothing when the table or a content lies outside the stream.
template <class ContentEnd>
std::optional<UInt64> tableEnd(BoundedReader& reader, const ElfTable& table, std::size_t minimumEntry,
                               ContentEnd contentEnd) {
    // An absent table adds 0, which cannot win the maximum, and its offset is not looked at.
    if (table.count == 0) {
        return UInt64{0};
    }
    // contentEnd reads fixed offsets within an entry, so a smaller entry would let it read past
    // the buffer. Larger entries are fine, as the loop steps by the stated size.
    if (table.entrySize < minimumEntry) {
        return std::nullopt;
    }
    // Count and entry size both come from 16-bit fields, so the product stays below 2^32. Checking
    // the range before allocating means that a forged count cannot ask for more memory than the
    // stream has bytes.
    const std::optional<UInt64> end = within(reader, table.offset, table.count * table.entrySize);
    if (!end) {
        return std::nullopt;
    }
    std::vector<Byte> bytes(static_cast<std::size_t>(table.count * table.entrySize));
    if (reader.readAt(table.offset, bytes.data(), bytes.size()) != S_OK) {
        return std::nullopt;
    }
    UInt64 furthest = *end;
    for (UInt64 i = 0; i < table.count; ++i) {
        const std::optional<UInt64> entryEnd = contentEnd(bytes.data() + i * table.entrySize);
        if (!entryEnd) {
            return std::nullopt;
        }
        furthest = std::max(furthest, *entryEnd);
    }
    return furthest;
}

}  // namespace

std::optional<UInt64> elfImageEnd(BoundedReader& reader) {
    std::array<Byte, kElfHeaderSize64> header{};
    std::size_t got = 0;
    // A 32-bit ELF header has only 52 bytes, so a short read is accepted here; the 64-bit case is
    // held to all 64 bytes once the class is known.
    if (reader.readSome(0, header.data(), header.size(), got) != S_OK || got < 52 || header[0] != 0x7F ||
        header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[6] != 1) {
        return std::nullopt;
    }
    if ((header[4] != kClass32 && header[4] != kClass64) || (header[5] != kLittleEndian && header[5] != kBigEndian)) {
        return std::nullopt;
    }
    const ElfFields f(header[5] == kBigEndian, header[4] == kClass64);
    if (f.wide() && got < kElfHeaderSize64) {
        return std::nullopt;
    }
    const Byte* h = header.data();
    const std::size_t fixed = f.wide() ? 32 : 28;  // e_phoff
    const std::size_t sizes = f.wide() ? 52 : 40;  // e_ehsize
    // From e_ehsize on, both layouts hold the same 16-bit fields in the same order, so one base
    // serves both: the program header count is at 40 + 4 = 44 in a 32-bit file and at 52 + 4 = 56
    // in a 64-bit one. In the file the entry size comes before the count.
    const ElfTable programs{f.word(h + fixed), f.u16(h + sizes + 4), f.u16(h + sizes + 2)};
    const ElfTable sections{f.word(h + fixed + (f.wide() ? 8 : 4)), f.u16(h + sizes + 8), f.u16(h + sizes + 6)};

    const std::optional<UInt64> programEnd =
        tableEnd(reader, programs, f.wide() ? 56 : 32, [&](const Byte* p) {
            // This is the segment's size in the file, not in memory, which can be larger because
            // of zero-filled data.
            return f.wide() ? within(reader, f.u64(p + 8), f.u64(p + 32)) : within(reader, f.u32(p + 4), f.u32(p + 16));
        });
    const std::optional<UInt64> sectionEnd =
        tableEnd(reader, sections, f.wide() ? 64 : 40, [&](const Byte* p) -> std::optional<UInt64> {
            // Such a section still states a size, and counting it would push the end too far or
            // refuse a good file.
            if (f.u32(p + 4) == kNoBitsSection) {
                return UInt64{0};
            }
            return f.wide() ? within(reader, f.u64(p + 24), f.u64(p + 32)) : within(reader, f.u32(p + 16), f.u32(p + 20));
        });
    const std::optional<UInt64> headerEnd = within(reader, 0, f.u16(h + sizes));
    if (!programEnd || !sectionEnd || !headerEnd) {
        return std::nullopt;
    }
    return std::max({*headerEnd, *programEnd, *sectionEnd});
}

std::optional<UInt64> executableImageEnd(BoundedReader& reader) {
    if (std::optional<UInt64> end = peImageEnd(reader)) {
        return end;
    }
    return elfImageEnd(reader);
}

}  // namespace enginelib::sfx
