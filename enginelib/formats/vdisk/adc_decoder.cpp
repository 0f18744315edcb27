#include "enginelib/formats/vdisk/adc_decoder.h"

namespace enginelib::vdisk {
namespace {

struct AdcCode {
    // Bytes of the code itself (1 for a literal run, whose bytes follow).
    std::size_t codeSize;
    std::size_t length;
    // How far back a copy starts; 0 for a literal run.
    std::size_t distance;
};

// The code at `in`, of which `left` bytes are there; false when cut short.
bool readCode(const Byte* in, std::size_t left, AdcCode& code) {
    const Byte first = in[0];
    if ((first & 0x80) != 0) {
        code = {1, std::size_t{first & 0x7Fu} + 1, 0};
        return true;
    }
    if ((first & 0x40) != 0) {
        if (left < 3) {
            return false;
        }
        code = {3, std::size_t{first & 0x3Fu} + 4, ((std::size_t{in[1]} << 8) | in[2]) + 1};
        return true;
    }
    if (left < 2) {
        return false;
    }
    code = {2, std::size_t{(first & 0x3Cu) >> 2} + 3, ((std::size_t{first & 0x03u} << 8) | in[1]) + 1};
    return true;
}

}  // namespace

bool decodeAdc(const Byte* in, std::size_t inSize, Byte* out, std::size_t outSize) {
    std::size_t read = 0;
    std::size_t written = 0;
    while (written < outSize) {
        AdcCode code{};
        if (read >= inSize || !readCode(in + read, inSize - read, code)) {
            return false;
        }
        read += code.codeSize;
        if (code.length > outSize - written) {
            return false;
        }
        if (code.distance == 0) {
            if (code.length > inSize - read) {
                return false;
            }
            for (std::size_t i = 0; i < code.length; ++i) {
                out[written + i] = in[read + i];
            }
            read += code.length;
        } else {
            if (code.distance > written) {
                return false;
            }
            // Byte by byte: a copy may overlap the bytes it writes.
            for (std::size_t i = 0; i < code.length; ++i) {
                out[written + i] = out[written + i - code.distance];
            }
        }
        written += code.length;
    }
    return true;
}

}  // namespace enginelib::vdisk
