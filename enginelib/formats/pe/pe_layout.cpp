/*
 * Reads a PE file from its headers outwards: the DOS header locates the COFF header, whose fields
 * locate the optional header, the section table and the symbols. The sections go into the layout
 * first, since the image's end is then extended over the symbol names and the resources are read
 * with the help of the sections. The resources become extras, followed by the icon files built
 * from them. A file whose signatures or optional header do not fit gives S_FALSE.
 */
#include "enginelib/formats/pe/pe_layout.h"

#include <algorithm>
#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/pe/pe_icons.h"
#include "enginelib/formats/pe/pe_resources.h"
#include "enginelib/formats/pe/pe_sections.h"

namespace enginelib::pe {
namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderPointerAt = 0x3C;
constexpr std::size_t kCoffHeaderSize = 24;  // with the "PE\0\0" signature
constexpr std::size_t kSymbolSize = 18;
constexpr UInt16 kPe32Magic = 0x10B;
constexpr UInt16 kPe32PlusMagic = 0x20B;
constexpr std::size_t kResourceDirectory = 2;

}  // namespace

HRESULT readPeLayout(BoundedReader& file, executable::ImageLayout& layout) {
    std::array<Byte, kDosHeaderSize> dos{};
    if (const HRESULT read = file.readAt(0, dos.data(), dos.size()); read != S_OK) {
        return read;
    }
    if (dos[0] != 'M' || dos[1] != 'Z') {
        return S_FALSE;
    }
    const UInt64 peAt = le32(dos.data() + kNewHeaderPointerAt);
    // Two bytes more than the header, so that the optional header's magic comes with the same
    // read.
    std::array<Byte, kCoffHeaderSize + 2> coff{};
    if (const HRESULT read = file.readAt(peAt, coff.data(), coff.size()); read != S_OK) {
        return read;
    }
    if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) {
        return S_FALSE;
    }
    const UInt64 sectionCount = le16(coff.data() + 6);
    const UInt64 symbolsAt = le32(coff.data() + 12);
    const UInt64 symbolCount = le32(coff.data() + 16);
    const UInt64 optionalSize = le16(coff.data() + 20);
    const UInt16 magic = le16(coff.data() + kCoffHeaderSize);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        return S_FALSE;
    }
    // The fields up to SizeOfHeaders, then the data directories' count and
    // the directories themselves.
    const std::size_t countAt = magic == kPe32Magic ? 92 : 108;
    // The size is a 16-bit field, so this takes at most 65535 bytes even before the check below.
    std::vector<Byte> optional(static_cast<std::size_t>(optionalSize));
    // The directory count must be present: at least 96 bytes for PE32, 112 for PE32+. That also
    // covers the read at offset 60 further down.
    if (optionalSize < countAt + 4) {
        return S_FALSE;
    }
    if (const HRESULT read = file.readAt(peAt + kCoffHeaderSize, optional.data(), optional.size()); read != S_OK) {
        return read;
    }

    // The stated size, not the magic, places the table: a header at 0x80 with 0xE0 optional bytes
    // puts it at 0x80 + 24 + 0xE0 = 0x178.
    const UInt64 tableAt = peAt + kCoffHeaderSize + optionalSize;
    // The string table directly follows the symbols: 10 symbols at 0x1000 put it at 4096 + 180 =
    // 4276. A zero symbol offset means there is neither.
    const std::optional<UInt64> stringTableAt =
        symbolsAt != 0 ? std::optional<UInt64>(symbolsAt + symbolCount * kSymbolSize) : std::nullopt;
    std::vector<PeSection> sections;
    if (const HRESULT read = readSectionTable(file, tableAt, sectionCount, 0, stringTableAt, sections); read != S_OK) {
        return read;
    }
    // The larger of the two, so that the headers cover the section table even when the stated size
    // ends before it.
    const UInt64 headersEnd = std::max<UInt64>(le32(optional.data() + 60), tableAt + sectionCount * kSectionHeaderSize);
    addSections(sections, headersEnd, layout);
    if (stringTableAt) {
        // The COFF symbols and their names, which linkers keep after the
        // sections, belong to the image; the string table starts with its
        // own size.
        std::array<Byte, 4> namesSize{};
        const HRESULT read = file.readAt(*stringTableAt, namesSize.data(), namesSize.size());
        if (read != S_OK && read != S_FALSE) {
            return read;
        }
        // When the size cannot be read, the image still reaches to the end of the symbols.
        layout.imageEnd = std::max(layout.imageEnd, *stringTableAt + (read == S_OK ? le32(namesSize.data()) : 0));
    }

    const UInt64 directoryCount = le32(optional.data() + countAt);
    const std::size_t resourceAt = countAt + 4 + kResourceDirectory * 8;
    // Having no resource directory is a success. For PE32 its entry starts at 92 + 4 + 16 = 112,
    // so the header needs 120 bytes, whatever the count claims.
    if (directoryCount <= kResourceDirectory || resourceAt + 8 > optional.size()) {
        return S_OK;
    }
    std::vector<Resource> resources;
    if (const HRESULT read = readResources(file, sections, le32(optional.data() + resourceAt), resources);
        read != S_OK) {
        return read;
    }
    // Copied rather than moved, because the icon files are built from the same resources
    // afterwards.
    for (const Resource& resource : resources) {
        layout.extras.push_back(resource.part);
    }
    return addIconFiles(file, resources, layout.extras);
}

}  // namespace enginelib::pe
