#include "enginelib/formats/iso/udf_probe.h"

#include <array>
#include <string_view>

namespace enginelib {
namespace {

constexpr UInt64 kSectorSize = 2048;
constexpr UInt64 kRecognitionStart = 16 * kSectorSize;
constexpr int kMaxRecognitionDescriptors = 64;

}  // namespace

bool hasUdfRecognitionSequence(BoundedReader& reader) {
    enum class Seen { Nothing, Beginning, Nsr } seen = Seen::Nothing;
    for (int k = 0; k < kMaxRecognitionDescriptors; ++k) {
        std::array<Byte, 6> descriptor{};
        if (reader.readAt(kRecognitionStart + k * kSectorSize, descriptor.data(), descriptor.size()) != S_OK) {
            return false;
        }
        const std::string_view identifier(reinterpret_cast<const char*>(descriptor.data()) + 1, 5);
        if (identifier == "BEA01") {
            seen = Seen::Beginning;
        } else if ((identifier == "NSR02" || identifier == "NSR03") && seen == Seen::Beginning) {
            seen = Seen::Nsr;
        } else if (identifier == "TEA01") {
            if (seen == Seen::Nsr) {
                return true;
            }
            seen = Seen::Nothing;
        } else if (identifier != "BOOT2" && identifier != "CDW02" && identifier != "CD001") {
            return false;
        }
    }
    return false;
}

}  // namespace enginelib
