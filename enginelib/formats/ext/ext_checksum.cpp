/*
 * Chains two CRC-32C runs, over the inode number and then its generation, each laid out low byte
 * first so that the seed is the same on any host.
 */
#include "enginelib/formats/ext/ext_checksum.h"

namespace enginelib::ext {

UInt32 inodeChecksumSeed(UInt32 filesystemSeed, UInt32 number, UInt32 generation) {
    const Byte numberBytes[4] = {Byte(number), Byte(number >> 8), Byte(number >> 16), Byte(number >> 24)};
    const Byte generationBytes[4] = {Byte(generation), Byte(generation >> 8), Byte(generation >> 16),
                                     Byte(generation >> 24)};
    return crc32c(crc32c(filesystemSeed, numberBytes, 4), generationBytes, 4);
}

}  // namespace enginelib::ext
