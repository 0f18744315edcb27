#include "enginelib/formats/ext/ext_checksum.h"

#include <array>

namespace enginelib::ext {
namespace {

constexpr UInt32 kCastagnoliReflected = 0x82F63B78;

constexpr std::array<UInt32, 256> makeTable() {
    std::array<UInt32, 256> table{};
    for (UInt32 i = 0; i < 256; ++i) {
        UInt32 crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kCastagnoliReflected : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<UInt32, 256> kTable = makeTable();

}  // namespace

UInt32 crc32c(UInt32 crc, const Byte* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

UInt32 inodeChecksumSeed(UInt32 filesystemSeed, UInt32 number, UInt32 generation) {
    const Byte numberBytes[4] = {Byte(number), Byte(number >> 8), Byte(number >> 16), Byte(number >> 24)};
    const Byte generationBytes[4] = {Byte(generation), Byte(generation >> 8), Byte(generation >> 16),
                                     Byte(generation >> 24)};
    return crc32c(crc32c(filesystemSeed, numberBytes, 4), generationBytes, 4);
}

}  // namespace enginelib::ext
