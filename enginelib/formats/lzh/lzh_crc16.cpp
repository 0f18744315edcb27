#include "enginelib/formats/lzh/lzh_crc16.h"

#include <array>

namespace enginelib {
namespace {

constexpr std::uint16_t kPolynomial = 0xA001;

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < table.size(); ++byte) {
        auto value = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? static_cast<std::uint16_t>((value >> 1) ^ kPolynomial)
                                     : static_cast<std::uint16_t>(value >> 1);
        }
        table[byte] = value;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = makeTable();

}  // namespace

void LzhCrc16::add(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        m_value = static_cast<std::uint16_t>((m_value >> 8) ^ kTable[(m_value ^ data[i]) & 0xFF]);
    }
}

}  // namespace enginelib
