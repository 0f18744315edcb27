/*
 * Computes the checksum a byte at a time, through a table of 256 remainders built at compile time.
 */
#include "enginelib/core/crc32c.h"

#include <array>

namespace enginelib {
namespace {

constexpr UInt32 kCastagnoliReflected = 0x82F63B78;

constexpr std::array<UInt32, 256> makeTable() {
    std::array<UInt32, 256> table{};
    for (UInt32 i = 0; i < 256; ++i) {
        UInt32 crc = i;
        // Bits leave at the low end: 128 shifts down to 1 in seven steps, and the eighth yields
        // the constant itself, so table[128] is 0x82F63B78.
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

}  // namespace enginelib
