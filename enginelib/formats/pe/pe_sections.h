// The section table of a PE image, which a TE image keeps too: each
// section's name, its place in memory and its raw bytes in the file.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"

namespace enginelib::pe {

constexpr std::size_t kSectionHeaderSize = 40;

struct PeSection {
    std::u16string name;
    UInt32 virtualAddress = 0;
    UInt32 virtualSize = 0;
    UInt64 fileOffset = 0;  // where the raw bytes are in this file
    UInt32 rawSize = 0;
};

// Reads `count` section headers at `tableAt`; a section's raw bytes lie at
// its stated pointer plus `shift` (a TE image lost bytes of the PE's
// headers). `longNames` resolves "/<offset>" names (the string table of
// images that keep long section names, where they say it is), when given. S_FALSE when the table
// lies outside the file or a section would start before the file.
HRESULT readSectionTable(BoundedReader& file, UInt64 tableAt, UInt64 count, Int64 shift,
                         std::optional<UInt64> stringTableAt, std::vector<PeSection>& sections);

// The sections with raw bytes as layout parts, and the image end they and
// the headers (`headersEnd`) make.
void addSections(const std::vector<PeSection>& sections, UInt64 headersEnd, executable::ImageLayout& layout);

// Where the `size` bytes at relative virtual address `rva` lie in the file:
// inside the raw bytes of one section, or nowhere.
std::optional<UInt64> fileOffsetOf(const std::vector<PeSection>& sections, UInt64 rva, UInt64 size);

}  // namespace enginelib::pe
