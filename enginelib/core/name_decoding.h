// Turns the bytes of a name as an archive stores them into UTF-16, losing
// nothing: the result encodes back to the very same bytes, so two names
// that differ in the archive never come back equal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace enginelib {

// UTF-8, where each byte that is not part of a valid sequence becomes the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), as Python's os.fsdecode
// does; os.fsencode gives the bytes back.
std::u16string decodeUtf8Name(std::string_view bytes);

// Code page 437, the character set of zip names without the UTF-8 flag.
// Every byte has a character, so nothing needs escaping.
std::u16string decodeCp437Name(std::string_view bytes);

// UTF-16 stored little-endian, as the units stand (an odd last byte is
// dropped): the engine's names are UTF-16 themselves.
std::u16string decodeUtf16LeName(const unsigned char* bytes, std::size_t size);

// UTF-16 units back to UTF-8 bytes (a symbolic link's target stored as
// Unicode): the escapes decodeUtf8Name makes become their bytes again, any
// other lone surrogate its three-byte form, so nothing is lost.
std::string encodeUtf8Name(std::u16string_view name);

// An item's path as the engine lists it: no '/' after its last name.
std::string_view withoutTrailingSlashes(std::string_view path);
std::u16string withoutTrailingSlashes(std::u16string path);

}  // namespace enginelib
