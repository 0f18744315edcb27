#include "enginelib/formats/te/te_layout.h"

#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/pe/pe_sections.h"

namespace enginelib::te {
namespace {

constexpr std::size_t kHeaderSize = 40;

}  // namespace

HRESULT readTeLayout(BoundedReader& file, executable::ImageLayout& layout) {
    std::array<Byte, kHeaderSize> header{};
    if (const HRESULT read = file.readAt(0, header.data(), header.size()); read != S_OK) {
        return read;
    }
    if (header[0] != 'V' || header[1] != 'Z') {
        return S_FALSE;
    }
    const UInt64 sectionCount = header[4];
    const UInt64 strippedSize = le16(header.data() + 6);
    // The file's offset of a byte is the PE's offset less what was stripped,
    // plus the TE header that took the stripped bytes' place.
    const Int64 shift = static_cast<Int64>(kHeaderSize) - static_cast<Int64>(strippedSize);
    std::vector<pe::PeSection> sections;
    if (const HRESULT read = pe::readSectionTable(file, kHeaderSize, sectionCount, shift, std::nullopt, sections);
        read != S_OK) {
        return read;
    }
    pe::addSections(sections, kHeaderSize + sectionCount * pe::kSectionHeaderSize, layout);
    return S_OK;
}

}  // namespace enginelib::te
