/*
 * Reads the table of slices from the front of the file, checks all of it, then adds one range per
 * slice. Byte order and entry width come from the magic and decide how the rest is read. The
 * overlap check runs on a sorted copy, so the parts keep the order of the table. Nothing is
 * written to the layout until the checks have passed, so a refused file leaves it as it was.
 */
#include "enginelib/formats/macho/universal_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::macho {
namespace {

using executable::ImagePart;

constexpr UInt32 kFatMagic = 0xCAFEBABE;
constexpr UInt32 kFatMagic64 = 0xCAFEBABF;
constexpr std::size_t kFatHeaderSize = 8;
constexpr std::size_t kArchSize = 20;
constexpr std::size_t kArch64Size = 32;
constexpr UInt64 kMaxSlices = 30;
constexpr UInt64 kMaxAlignment = 16;  // 64 KiB: tools align to a page

constexpr UInt32 kAbi64 = 0x01000000;
constexpr UInt32 kAbi64_32 = 0x02000000;
constexpr UInt32 kX86 = 7;
constexpr UInt32 kArm = 12;
constexpr UInt32 kPowerPc = 18;
constexpr UInt32 kSubtypeMask = 0x00FFFFFF;  // the high bits are capability flags

struct Slice {
    UInt32 cpuType;
    UInt32 cpuSubtype;
    UInt64 offset;
    UInt64 size;
    UInt64 alignment;
};

std::u16string armName(UInt32 subtype) {
    switch (subtype) {
        case 5: return u"armv4t";
        case 6: return u"armv6";
        case 7: return u"armv5";
        case 9: return u"armv7";
        case 11: return u"armv7s";
        case 12: return u"armv7k";
        case 14: return u"armv6m";
        case 15: return u"armv7m";
        case 16: return u"armv7em";
        default: return u"arm";
    }
}

}  // namespace

std::u16string architectureName(UInt32 cpuType, UInt32 cpuSubtype) {
    // Without the mask, a flagged subtype such as 0x80000002 would not match 2, and a 64-bit ARM
    // slice would be named arm64 rather than arm64e.
    const UInt32 subtype = cpuSubtype & kSubtypeMask;
    switch (cpuType) {
        case kX86: return u"i386";
        case kX86 | kAbi64: return subtype == 8 ? u"x86_64h" : u"x86_64";
        case kArm: return armName(subtype);
        case kArm | kAbi64: return subtype == 2 ? u"arm64e" : u"arm64";
        case kArm | kAbi64_32: return u"arm64_32";
        case kPowerPc: return u"ppc";
        case kPowerPc | kAbi64: return u"ppc64";
        default: return executable::numberedName(u"cpu", cpuType);
    }
}

HRESULT readUniversalLayout(BoundedReader& file, executable::ImageLayout& layout) {
    std::array<Byte, kFatHeaderSize> header{};
    if (const HRESULT read = file.readAt(0, header.data(), header.size()); read != S_OK) {
        return read;
    }
    // The header is big-endian; a byte-swapped magic says it was written
    // the other way round.
    const bool little = be32(header.data()) != kFatMagic && be32(header.data()) != kFatMagic64;
    const auto u32 = [little](const Byte* p) -> UInt64 { return little ? le32(p) : be32(p); };
    const auto u64 = [little](const Byte* p) -> UInt64 { return little ? le64(p) : be64(p); };
    const UInt64 magic = u32(header.data());
    if (magic != kFatMagic && magic != kFatMagic64) {
        return S_FALSE;
    }
    const bool wide = magic == kFatMagic64;
    const UInt64 count = u32(header.data() + 4);
    const std::size_t entrySize = wide ? kArch64Size : kArchSize;
    // Checked before the table is allocated, which keeps it to 30 * 32 = 960 bytes at most.
    if (count == 0 || count > kMaxSlices) {
        return S_FALSE;
    }
    std::vector<Byte> table(static_cast<std::size_t>(count * entrySize));
    if (const HRESULT read = file.readAt(kFatHeaderSize, table.data(), table.size()); read != S_OK) {
        return read;
    }
    const UInt64 headersEnd = kFatHeaderSize + table.size();
    std::vector<Slice> slices;
    for (std::size_t i = 0; i < count; ++i) {
        const Byte* p = table.data() + i * entrySize;
        const Slice slice{static_cast<UInt32>(u32(p)), static_cast<UInt32>(u32(p + 4)), wide ? u64(p + 8) : u32(p + 8),
                          wide ? u64(p + 16) : u32(p + 12), wide ? u32(p + 24) : u32(p + 16)};
        // The order matters: the offset is known to lie within the file before it is subtracted,
        // and the alignment to be at most 16 before it is used as a shift. An alignment of 14 asks
        // for offsets that are multiples of 16384.
        if (slice.size == 0 || slice.offset < headersEnd || slice.offset > file.size() ||
            slice.size > file.size() - slice.offset || slice.alignment > kMaxAlignment ||
            slice.offset % (UInt64{1} << slice.alignment) != 0) {
            return S_FALSE;
        }
        slices.push_back(slice);
    }
    std::vector<Slice> byOffset = slices;
    std::sort(byOffset.begin(), byOffset.end(), [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        // Comparing neighbours is enough once sorted. Slices that touch are accepted, two at the
        // same offset are refused since neither is empty, and the sum cannot wrap because each
        // slice ends within the file.
        if (byOffset[i].offset < byOffset[i - 1].offset + byOffset[i - 1].size) {
            return S_FALSE;
        }
    }
    layout.imageEnd = headersEnd;
    for (const Slice& slice : slices) {
        const std::u16string name = architectureName(slice.cpuType, slice.cpuSubtype);
        layout.sections.push_back(executable::rangePart(name, slice.offset, slice.size));
        layout.imageEnd = std::max(layout.imageEnd, slice.offset + slice.size);
    }
    return S_OK;
}

}  // namespace enginelib::macho
