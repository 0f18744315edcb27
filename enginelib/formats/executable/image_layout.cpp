/*
 * Turns a format's layout into the item list of an executable, naming the bytes that no section
 * claims. itemParts sweeps the sections by offset with a running mark of what is covered, and the
 * small helpers build the parts and their names.
 */
#include "enginelib/formats/executable/image_layout.h"

#include <algorithm>

#include "enginelib/core/name_decoding.h"

namespace enginelib::executable {
namespace {

ImagePart pseudoPart(std::u16string name, UInt64 begin, UInt64 end) {
    return rangePart(std::move(name), begin, end - begin);
}

}  // namespace

ImagePart rangePart(std::u16string name, UInt64 offset, UInt64 size) {
    ImagePart part;
    part.name = std::move(name);
    part.offset = offset;
    part.size = size;
    return part;
}

// In a 1000-byte file with imageEnd 900 and sections at 100 (200 bytes) and 400 (500 bytes), the
// result is "[headers]" 0 to 100, the first section, "[gap 1]" 300 to 400, the second section and
// "[overlay]" 900 to 1000.
std::vector<ImagePart> itemParts(const ImageLayout& layout, UInt64 fileSize) {
    std::vector<ImagePart> sections = layout.sections;
    // The sweep needs ascending offsets. A stable sort keeps sections that share an offset in the
    // format's own order.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ImagePart& a, const ImagePart& b) { return a.offset < b.offset; });
    const UInt64 imageEnd = std::min(layout.imageEnd, fileSize);

    std::vector<ImagePart> parts;
    UInt64 covered = 0;  // every byte before this one belongs to some item
    std::size_t gaps = 0;
    const auto fillUpTo = [&](UInt64 end) {
        if (end <= covered) {
            return;
        }
        if (covered == 0) {
            parts.push_back(pseudoPart(u"[headers]", 0, end));
        } else {
            parts.push_back(pseudoPart(numberedName(u"[gap ", ++gaps) + u"]", covered, end));
        }
        covered = end;
    };
    for (const ImagePart& section : sections) {
        // Limited to the image's end, so a section placed beyond it does not turn overlay bytes
        // into a gap.
        fillUpTo(std::min(section.offset, imageEnd));
        parts.push_back(section);
        // A section may run past the file's end (damage): its item fails.
        covered = std::max(covered, std::min(section.offset + section.size, fileSize));
    }
    fillUpTo(imageEnd);
    if (fileSize > covered) {
        parts.push_back(pseudoPart(u"[overlay]", covered, fileSize));
    }
    parts.insert(parts.end(), layout.extras.begin(), layout.extras.end());
    return parts;
}

std::u16string fixedName(const Byte* bytes, std::size_t size, const std::u16string& fallback) {
    const Byte* const end = std::find(bytes, bytes + size, Byte{0});
    // Also true when size is 0, as the search then returns its start.
    if (end == bytes) {
        return fallback;
    }
    const std::string_view stored(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
    return decodeUtf8Name(stored);
}

std::u16string numberedName(const std::u16string& prefix, UInt64 number) {
    const std::string digits = std::to_string(number);
    // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
    return prefix + std::u16string(digits.begin(), digits.end());
}

}  // namespace enginelib::executable
