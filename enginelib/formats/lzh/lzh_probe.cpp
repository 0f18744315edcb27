/*
 * Matches the three-character method id between the two dashes, then bounds the level byte,
 * reading straight from the buffer.
 */
#include "enginelib/formats/lzh/lzh_probe.h"

namespace enginelib {
namespace {

constexpr std::size_t kHeaderLevelAt = 20;
constexpr Byte kMaxHeaderLevel = 3;

bool isOtherMethod(const Byte* id) {
    const Byte variant = id[2];
    if (id[0] == 'l' && id[1] == 'z') {
        return variant == '4' || variant == '5' || variant == 's';
    }
    return id[0] == 'p' && id[1] == 'm' && variant >= '0' && variant <= '2';
}

}  // namespace

bool isLzhByOtherMethod(const Byte* header, std::size_t size) {
    // The size test comes first: 21 bytes is the least that makes the level byte at 20 readable.
    if (size <= kHeaderLevelAt || header[2] != '-' || header[6] != '-') {
        return false;
    }
    return isOtherMethod(header + 3) && header[kHeaderLevelAt] <= kMaxHeaderLevel;
}

}  // namespace enginelib
