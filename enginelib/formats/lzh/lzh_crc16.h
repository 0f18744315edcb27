// The 16-bit CRC that LZH headers state for each item's data (the reflected
// polynomial 0xA001, starting from 0). liblhasa computes it inside its
// decoders but does not hand it out, so the reader checks the bytes itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace enginelib {

class LzhCrc16 {
public:
    void add(const std::uint8_t* data, std::size_t size);
    std::uint16_t value() const { return m_value; }

private:
    std::uint16_t m_value = 0;
};

}  // namespace enginelib
