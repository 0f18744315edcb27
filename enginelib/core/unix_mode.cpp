/*
 * Packs a Unix mode into Windows-style attributes and unpacks it again, with one flag bit telling
 * whether a mode is there.
 */
#include "enginelib/core/unix_mode.h"

namespace enginelib {

namespace {

constexpr UInt32 kUnixExtension = 0x8000;  // high 16 bits hold the Unix mode

}  // namespace

UInt32 attributesFromUnixMode(UInt32 mode, bool isDir) {
    constexpr UInt32 kOwnerWrite = 0200;
    UInt32 attrib = isDir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((mode & kOwnerWrite) == 0) {
        attrib |= FILE_ATTRIBUTE_READONLY;
    }
    // A file of mode 0100644 (0x81A4) gives 0x81A48000; without owner write, the read-only bit
    // joins it.
    return attrib | kUnixExtension | ((mode & 0xFFFF) << 16);
}

std::optional<UInt32> unixModeFromAttributes(UInt32 attributes) {
    if ((attributes & kUnixExtension) == 0) {
        return std::nullopt;
    }
    return attributes >> 16;
}

}  // namespace enginelib
