/*
 * Turns a fixed-width field of ASCII hexadecimal digits into a number, most significant digit
 * first.
 */
#include "enginelib/formats/cpio/cpio_header.h"

namespace enginelib::cpio {

std::optional<UInt32> hexField(const Byte* field) {
    UInt32 value = 0;
    for (std::size_t i = 0; i < kFieldSize; ++i) {
        const char c = static_cast<char>(field[i]);
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        // Eight digits of four bits fill the 32 bits exactly: "0000001A" gives 1 * 16 + 10 = 26.
        value = value << 4 | static_cast<UInt32>(digit);
    }
    return value;
}

}  // namespace enginelib::cpio
