/*
 * Tells which of three eight-byte magic numbers opens a buffer, by comparing the whole of each in
 * turn, and answers kNone when none matches.
 */
#include "enginelib/formats/mslz/mslz_probe.h"

#include <cstring>

namespace enginelib::mslz {
namespace {

constexpr Byte kSzddMagic[kMagicSize] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr Byte kQbasicMagic[kMagicSize] = {'S', 'Z', ' ', 0x88, 0xF0, 0x27, 0x33, 0xD1};
constexpr Byte kKwajMagic[kMagicSize] = {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1};

}  // namespace

Kind probeMslz(const Byte* header, std::size_t size) {
    // Tested first because each memcmp below reads all eight bytes, past the end of a shorter
    // buffer.
    if (size < kMagicSize) {
        return Kind::kNone;
    }
    if (std::memcmp(header, kSzddMagic, kMagicSize) == 0) {
        return Kind::kSzdd;
    }
    if (std::memcmp(header, kQbasicMagic, kMagicSize) == 0) {
        return Kind::kQbasicSzdd;
    }
    if (std::memcmp(header, kKwajMagic, kMagicSize) == 0) {
        return Kind::kKwaj;
    }
    return Kind::kNone;
}

}  // namespace enginelib::mslz
