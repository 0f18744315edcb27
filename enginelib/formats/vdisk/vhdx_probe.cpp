/*
 * Compares the size first, so a buffer that is too short is never read.
 */
#include "enginelib/formats/vdisk/vhdx_probe.h"

#include <cstring>

namespace enginelib::vdisk {

bool isVhdxSignature(const Byte* bytes, std::size_t size) {
    return size >= kVhdxSignatureSize && std::memcmp(bytes, "vhdxfile", kVhdxSignatureSize) == 0;
}

}  // namespace enginelib::vdisk
