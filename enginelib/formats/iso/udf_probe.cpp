#include "enginelib/formats/iso/udf_probe.h"

#include <array>
#include <string_view>

namespace enginelib {
namespace {

constexpr UInt64 kRecognitionStart = 32768;
constexpr int kMaxRecognitionDescriptors = 64;

// The descriptors of the sequence stand one in each 2048 bytes, or one in
// each sector where sectors are larger.
bool hasSequenceEvery(BoundedReader& reader, UInt64 step) {
    enum class Seen { Nothing, Beginning, Nsr } seen = Seen::Nothing;
    for (int k = 0; k < kMaxRecognitionDescriptors; ++k) {
        std::array<Byte, 6> descriptor{};
        if (reader.readAt(kRecognitionStart + k * step, descriptor.data(), descriptor.size()) != S_OK) {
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

}  // namespace

bool hasUdfRecognitionSequence(BoundedReader& reader) {
    return hasSequenceEvery(reader, 2048) || hasSequenceEvery(reader, 4096);
}

}  // namespace enginelib
