// The names LZH headers store: bytes in whatever character set the writing
// system used, stated nowhere. Most archives with names beyond ASCII come
// from Japanese systems (code page 932); newer writers use UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace enginelib {

// UTF-8 when the bytes are valid UTF-8; otherwise code page 932 when they
// decode as it and encode back to the very same bytes; otherwise UTF-8
// with each invalid byte kept as an escape (decodeUtf8Name). No name is
// lost, and no two names that differ come back alike.
std::u16string decodeLzhName(std::string_view bytes);

// The names that the extended headers of levels 1 to 3 may hold in UTF-16
// (Windows writers add them beside base names of '_' for every character
// beyond ASCII). `raw` is the whole header as stored, extended headers
// included.
struct Utf16Names {
    // '/'-separated, ending in '/'.
    std::optional<std::u16string> directory;
    std::optional<std::u16string> fileName;
};
Utf16Names utf16NamesOf(const std::uint8_t* raw, std::size_t length, int level);

}  // namespace enginelib
