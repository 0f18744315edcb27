/*
 * Turns a raw section table into PeSection records and answers from them where the raw bytes lie.
 * readSectionTable must run first: it appends a record per header, with the name settled and the
 * file offset already shifted. addSections and fileOffsetOf then work from those records alone,
 * without the file, and both pass over sections that have no raw bytes.
 */
#include "enginelib/formats/pe/pe_sections.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "enginelib/core/byte_order.h"

namespace enginelib::pe {
namespace {

constexpr std::size_t kShortNameSize = 8;
constexpr std::size_t kMaxLongName = 256;

// "/123": a long name 123 bytes into the string table.
std::optional<UInt64> longNameOffset(const Byte* name) {
    if (name[0] != '/' || name[1] < '0' || name[1] > '9') {
        return std::nullopt;
    }
    UInt64 offset = 0;
    // At most seven digits follow the slash, so the offset stays below 10,000,000 and cannot
    // overflow; the field needs no terminator.
    for (std::size_t i = 1; i < kShortNameSize && name[i] >= '0' && name[i] <= '9'; ++i) {
        offset = offset * 10 + static_cast<UInt64>(name[i] - '0');
    }
    return offset;
}

std::optional<std::u16string> longName(BoundedReader& file, UInt64 at) {
    std::array<Byte, kMaxLongName> bytes{};
    std::size_t got = 0;
    // Fewer than 256 bytes may arrive, so the search for the terminator covers only the `got`
    // bytes read.
    if (file.readSome(at, bytes.data(), bytes.size(), got) != S_OK || got == 0) {
        return std::nullopt;
    }
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(got);
    if (std::find(bytes.begin(), end, Byte{0}) == end) {
        return std::nullopt;  // no end within reach: not a name
    }
    return executable::fixedName(bytes.data(), got, u"");
}

}  // namespace

HRESULT readSectionTable(BoundedReader& file, UInt64 tableAt, UInt64 count, Int64 shift,
                         std::optional<UInt64> stringTableAt, std::vector<PeSection>& sections) {
    if (count == 0) {
        return S_OK;
    }
    // Dividing keeps a huge count from overflowing the product below, and bounds the allocation by
    // the file: 4000 bytes allow at most 100 headers.
    if (count > file.size() / kSectionHeaderSize) {
        return S_FALSE;
    }
    std::vector<Byte> table(static_cast<std::size_t>(count * kSectionHeaderSize));
    if (const HRESULT read = file.readAt(tableAt, table.data(), table.size()); read != S_OK) {
        return read;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Byte* p = table.data() + i * kSectionHeaderSize;
        PeSection section;
        const std::u16string fallback = executable::numberedName(u"[section ", i + 1) + u"]";
        section.name = executable::fixedName(p, kShortNameSize, fallback);
        if (const std::optional<UInt64> offset = longNameOffset(p); offset && stringTableAt) {
            // A long name that cannot be read leaves the name from the header's own field in
            // place.
            section.name = longName(file, *stringTableAt + *offset).value_or(section.name);
        }
        section.virtualSize = le32(p + 8);
        section.virtualAddress = le32(p + 12);
        section.rawSize = le32(p + 16);
        // Signed 64-bit arithmetic lets a negative shift show as a negative place instead of
        // wrapping: pointer 0x200 with shift -0x300 gives -0x100, which is refused. Records
        // appended before that stay in `sections`.
        const Int64 rawAt = static_cast<Int64>(le32(p + 20)) + shift;
        if (section.rawSize != 0 && rawAt < 0) {
            return S_FALSE;
        }
        section.fileOffset = section.rawSize != 0 ? static_cast<UInt64>(rawAt) : 0;
        sections.push_back(std::move(section));
    }
    return S_OK;
}

void addSections(const std::vector<PeSection>& sections, UInt64 headersEnd, executable::ImageLayout& layout) {
    layout.imageEnd = std::max(layout.imageEnd, headersEnd);
    for (const PeSection& section : sections) {
        if (section.rawSize == 0) {
            continue;  // uninitialized data: nothing in the file
        }
        layout.sections.push_back(executable::rangePart(section.name, section.fileOffset, section.rawSize));
        layout.imageEnd = std::max(layout.imageEnd, section.fileOffset + section.rawSize);
    }
}

std::optional<UInt64> fileOffsetOf(const std::vector<PeSection>& sections, UInt64 rva, UInt64 size) {
    for (const PeSection& section : sections) {
        if (section.rawSize == 0 || rva < section.virtualAddress) {
            continue;
        }
        // With address 0x1000, raw size 0x200 and file offset 0x400, rva 0x1010 gives 0x10 and so
        // file offset 0x410. Subtracting, rather than adding `size`, cannot overflow.
        const UInt64 into = rva - section.virtualAddress;
        if (into <= section.rawSize && size <= section.rawSize - into) {
            return section.fileOffset + into;
        }
    }
    return std::nullopt;
}

}  // namespace enginelib::pe
