/*
 * Decodes the fixed fields and name of a .pmd header, and judges the result. parsePmdHeader checks
 * only the signature and that the name fits; looksWritten and decodable are separate, stricter
 * questions asked of a parsed header.
 */
#include "enginelib/formats/ppmd/pmd_header.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"

namespace enginelib::ppmd {
namespace {

constexpr UInt32 kSignature = 0x84ACAF8F;

// The top four bits count from 'A', so 7 is 'H'; values up to 'P' can come out.
char variantOf(const Byte* fixed) { return static_cast<char>('A' + (le16(fixed + 8) >> 12)); }

}  // namespace

bool PmdHeader::decodable() const { return variant == 'H' && order >= 2; }

bool looksWritten(const PmdHeader& header) {
    const unsigned month = (header.dosDate >> 5) & 0x0F;
    const unsigned day = header.dosDate & 0x1F;
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters.
    const bool plainName = !header.name.empty() && header.name.size() <= kPmdLongestWrittenName &&
                           std::none_of(header.name.begin(), header.name.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return header.variant >= 'A' && header.variant <= 'J' && plainName && month >= 1 && month <= 12 && day >= 1;
}

std::size_t pmdNameLength(const Byte* fixed) {
    // Stored 0x4005 means 5 bytes in variant I, but 16389 in H.
    const UInt16 stored = le16(fixed + 10);
    // From variant I on, the top two bits say how the model restarts.
    return variantOf(fixed) >= 'I' ? (stored & 0x3FFF) : stored;
}

std::optional<PmdHeader> parsePmdHeader(const Byte* bytes, std::size_t available) {
    if (available < kPmdFixedSize || le32(bytes) != kSignature) {
        return std::nullopt;
    }
    const std::size_t nameLength = pmdNameLength(bytes);
    if (available - kPmdFixedSize < nameLength) {
        return std::nullopt;
    }
    // For 0x7915 the order is 5 + 1 = 6, the memory 0x91 + 1 = 146 MiB and the variant H.
    const UInt16 info = le16(bytes + 8);
    PmdHeader header;
    header.attributes = le32(bytes + 4);
    header.order = (info & 0x0F) + 1;
    header.memoryMiB = ((info >> 4) & 0xFF) + 1u;
    header.variant = variantOf(bytes);
    header.dosTime = le16(bytes + 12);
    header.dosDate = le16(bytes + 14);
    header.name.assign(reinterpret_cast<const char*>(bytes + kPmdFixedSize), nameLength);
    header.dataOffset = kPmdFixedSize + nameLength;
    return header;
}

}  // namespace enginelib::ppmd
