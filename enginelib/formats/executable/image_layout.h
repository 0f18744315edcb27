// What every executable format comes to: its sections' byte ranges in the
// file, where its image ends, and items beside them (a PE's resources).
// The items of an executable cover the file: the sections as they are, the
// bytes no section holds as "[headers]" (from the file's start) or
// "[gap N]" (between sections), and what follows the image as "[overlay]".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::executable {

// A piece of an item made of several: bytes of the file, or bytes made
// here (the directory of an icon file rebuilt from resources).
struct PartPiece {
    UInt64 offset = 0;
    UInt64 size = 0;
    std::vector<Byte> made;  // when not empty, the piece is these bytes
};

// One range of the file listed as an item.
struct ImagePart {
    std::u16string name;
    UInt64 offset = 0;
    UInt64 size = 0;
    // Set when the headers say where the bytes are but they cannot be read
    // there (a resource whose address no section maps).
    std::optional<Int32> failure;
    // When not empty, the item is these pieces in order instead of the one
    // range, and `size` is their sum.
    std::vector<PartPiece> pieces;
};

struct ImageLayout {
    // The ranges of file bytes of the sections (and of header tables the
    // format names), in the format's own order. Sections without file
    // bytes are not among them.
    std::vector<ImagePart> sections;
    // Where the image ends in the file: after it comes the overlay. It may
    // lie past the end of a damaged file.
    UInt64 imageEnd = 0;
    // Items that repeat bytes already covered (resources), listed last.
    std::vector<ImagePart> extras;
};

// A part that is one range of the file.
ImagePart rangePart(std::u16string name, UInt64 offset, UInt64 size);

// The items of a layout over a file of `fileSize` bytes: the sections and
// the pseudo-items that fill what they leave uncovered, in file order, then
// the extras.
std::vector<ImagePart> itemParts(const ImageLayout& layout, UInt64 fileSize);

// Bytes up to the first zero (at most `size`), as a name; nothing-named
// ranges get `fallback`.
std::u16string fixedName(const Byte* bytes, std::size_t size, const std::u16string& fallback);

// "<prefix><number>", for names built from indices and ids.
std::u16string numberedName(const std::u16string& prefix, UInt64 number);

}  // namespace enginelib::executable
