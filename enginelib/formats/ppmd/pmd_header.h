// The header of a .pmd file, as the PPMd archiver writes it before each
// file's coded data: signature, the file's attributes, the model's order,
// memory and variant, the file's name and MS-DOS date and time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/win_types.h"

namespace enginelib::ppmd {

constexpr std::size_t kPmdFixedSize = 16;
// 0x84ACAF8F, little-endian.
constexpr std::array<Byte, 4> kPmdSignature{0x8F, 0xAF, 0xAC, 0x84};

struct PmdHeader {
    UInt32 attributes = 0;
    int order = 0;
    UInt32 memoryMiB = 0;
    char variant = 0;
    UInt16 dosTime = 0;
    UInt16 dosDate = 0;
    std::string name;
    // Where the coded data starts: after the header and the name.
    std::size_t dataOffset = 0;

    // The engine decodes this header's stream: variant H, of an order the
    // archiver could write.
    bool decodable() const;
};

// The header at the start of the `available` bytes: none when they do
// not start with the signature or do not hold the whole name.
std::optional<PmdHeader> parsePmdHeader(const Byte* bytes, std::size_t available);

// Names longer than this do not come from the archiver, which keeps a
// file's name without its folders.
constexpr std::size_t kPmdLongestWrittenName = 1024;

// The header is one the archiver could have written: a known variant, a
// plain name and a real date. Telling the next file's header from coded
// bytes that happen to hold the signature rests on it.
bool looksWritten(const PmdHeader& header);

// The name's length a fixed header states (variants from I on keep other
// bits beside it).
std::size_t pmdNameLength(const Byte* fixed);

}  // namespace enginelib::ppmd
