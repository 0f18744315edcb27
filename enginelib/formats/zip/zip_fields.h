// Fields that the zip central directory and the local headers share: the
// signatures and the zip64 extra field that stands in for the 32-bit
// values that do not fit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace enginelib::zipfields {

// A 32-bit field at this value (a 16-bit one at 0xFFFF) says "see the zip64 record".
constexpr UInt32 kSaturated32 = 0xFFFFFFFFu;
constexpr UInt16 kSaturated16 = 0xFFFFu;

// General purpose flags. A data descriptor after the data holds the CRC
// and sizes the local header may leave at zero; the central directory
// has them all the same.
constexpr UInt16 kDataDescriptorFlag = 0x0008;
// Encrypted, patched data, strong encryption, masked local header: none
// is plain data at a known place, so the engine's own decoder declines it.
constexpr UInt16 kNotPlainFlags = 0x0001 | 0x0020 | 0x0040 | 0x2000;

// A local header's CRC or size agrees with the central directory's: the
// same value, or zero where a data descriptor holds it.
inline bool localAgrees(UInt16 localFlags, UInt64 local, UInt64 central) {
    return local == central || ((localFlags & kDataDescriptorFlag) != 0 && local == 0);
}

inline bool hasSignature(const Byte* p, Byte third, Byte fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// The values of a header that a zip64 extra field may replace, as the
// header's own fields state them.
struct Zip64Values {
    UInt64 size = 0;
    UInt64 packedSize = 0;
    UInt64 headerOffset = 0;
    UInt32 disk = 0;
};

// Replaces each saturated value of `values` with its 64-bit form from the
// zip64 extra field (id 0x0001) in `extra`; the field holds only those,
// in the order size, packed size, offset, disk. False when a saturated
// value has no field to come from, or a 64-bit value does not fit Int64.
bool applyZip64(const Byte* extra, std::size_t extraSize, Zip64Values& values);

// The UTF-8 name of the Info-ZIP Unicode Path extra field (id 0x7075:
// version 1, the CRC-32 of the header's name field, the name), when a
// field was written for `headerName`: a field whose CRC does not match
// belongs to a name that a later tool changed, and one with an empty name
// names nothing. Of several usable fields the last one counts.
std::optional<std::string> unicodePath(const Byte* extra, std::size_t extraSize, std::string_view headerName);

}  // namespace enginelib::zipfields
