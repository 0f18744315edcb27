/*
 * Reads the Mach-O header, loads the whole block of load commands into memory and walks it once,
 * turning segments and sections into named file ranges. The magic settles byte order and width
 * first, because the later field reads and record sizes depend on them. Ranges that commands point
 * at also push the image end outward, even those that do not become parts. The layout is filled
 * during the walk, so it is complete only when the result is S_OK.
 */
#include "enginelib/formats/macho/macho_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enginelib/core/byte_order.h"

namespace enginelib::macho {
namespace {

using executable::ImageLayout;
using executable::ImagePart;

constexpr UInt32 kMagic32 = 0xFEEDFACE;
constexpr UInt32 kMagic64 = 0xFEEDFACF;
constexpr std::size_t kHeaderSize32 = 28;
constexpr std::size_t kHeaderSize64 = 32;
constexpr std::size_t kNameSize = 16;
constexpr UInt32 kSegment32 = 0x1;
constexpr UInt32 kSegment64 = 0x19;
constexpr UInt32 kSymbolTable = 0x2;
constexpr std::size_t kRelocationSize = 8;
// Commands that point at link-edit data with an offset and a size at +8.
constexpr std::array<UInt32, 9> kLinkEditData{0x1D, 0x1E, 0x26, 0x29, 0x2B, 0x2E, 0x33, 0x34, 0x80000033};
constexpr std::array<UInt32, 3> kZeroFillTypes{0x1, 0xC, 0x12};

class Fields {
public:
    explicit Fields(bool swapped) : m_bigEndian(swapped) {}
    UInt64 u32(const Byte* p) const { return m_bigEndian ? be32(p) : le32(p); }
    UInt64 u64(const Byte* p) const { return m_bigEndian ? be64(p) : le64(p); }

private:
    const bool m_bigEndian;
};

// Stops at the largest 64-bit value instead of wrapping: offset 0xFFFFFFFFFFFFFFF0 with size 0x20
// gives 0xFFFFFFFFFFFFFFFF, so a huge size cannot make the end look small.
UInt64 endOf(UInt64 offset, UInt64 size) { return offset + std::min(size, ~UInt64{0} - offset); }

class CommandWalk {
public:
    CommandWalk(const Fields& f, bool wide, ImageLayout& layout) : m_f(f), m_wide(wide), m_layout(layout) {}

    // One load command of `size` bytes (at least 8).
    void command(const Byte* p, std::size_t size) {
        const UInt64 kind = m_f.u32(p);
        // A segment command of the other width is passed over, since its record would be read with
        // the wrong offsets.
        if ((kind == kSegment32 && !m_wide) || (kind == kSegment64 && m_wide)) {
            segment(p, size);
        } else if (kind == kSymbolTable && size >= 24) {
            reach(m_f.u32(p + 8), m_f.u32(p + 12) * (m_wide ? 16 : 12));  // the symbols
            reach(m_f.u32(p + 16), m_f.u32(p + 20));                      // their names
        } else if (std::find(kLinkEditData.begin(), kLinkEditData.end(), kind) != kLinkEditData.end() && size >= 16) {
            reach(m_f.u32(p + 8), m_f.u32(p + 12));
        }
    }

private:
    void segment(const Byte* p, std::size_t size) {
        const std::size_t fixed = m_wide ? 72 : 56;
        const std::size_t sectionSize = m_wide ? 80 : 68;
        if (size < fixed) {
            return;
        }
        const UInt64 fileOffset = m_wide ? m_f.u64(p + 40) : m_f.u32(p + 32);
        const UInt64 fileSize = m_wide ? m_f.u64(p + 48) : m_f.u32(p + 36);
        // The stated count is cut to the records that fit in the command: a 64-bit one of 232
        // bytes holds at most (232 - 72) / 80 = 2, whatever it claims.
        const UInt64 sectionCount = std::min<UInt64>(m_f.u32(p + (m_wide ? 64 : 48)), (size - fixed) / sectionSize);
        reach(fileOffset, fileSize);
        // Counts segments that have sections too, so a fallback number gives the place among all
        // the segments read so far.
        ++m_segments;
        if (sectionCount == 0 && fileSize != 0) {
            const std::u16string fallback = executable::numberedName(u"[segment ", m_segments) + u"]";
            const std::u16string name = executable::fixedName(p + 8, kNameSize, fallback);
            m_layout.sections.push_back(executable::rangePart(name, fileOffset, fileSize));
        }
        for (UInt64 i = 0; i < sectionCount; ++i) {
            section(p + fixed + i * sectionSize);
        }
    }

    void section(const Byte* s) {
        const UInt64 size = m_wide ? m_f.u64(s + 40) : m_f.u32(s + 36);
        const std::size_t rest = m_wide ? 48 : 40;  // offset, align, reloff, nreloc, flags
        const UInt64 offset = m_f.u32(s + rest);
        const UInt64 type = m_f.u32(s + rest + 16) & 0xFF;
        // Done before the early return, so relocations extend the image even when the section
        // itself is not listed.
        reach(m_f.u32(s + rest + 8), m_f.u32(s + rest + 12) * kRelocationSize);
        if (size == 0 || std::find(kZeroFillTypes.begin(), kZeroFillTypes.end(), type) != kZeroFillTypes.end()) {
            return;
        }
        // Raised only for listed sections, so the number runs on across segments without gaps for
        // skipped ones.
        const std::u16string fallback = executable::numberedName(u"[section ", ++m_sections) + u"]";
        const std::u16string name = executable::fixedName(s + kNameSize, kNameSize, u"[segment]") + u"/" +
                                    executable::fixedName(s, kNameSize, fallback);
        m_layout.sections.push_back(executable::rangePart(name, offset, size));
        reach(offset, size);
    }

    void reach(UInt64 offset, UInt64 size) {
        if (size != 0) {
            m_layout.imageEnd = std::max(m_layout.imageEnd, endOf(offset, size));
        }
    }

    const Fields& m_f;
    const bool m_wide;
    ImageLayout& m_layout;
    std::size_t m_segments = 0;
    std::size_t m_sections = 0;
};

}  // namespace

HRESULT readMachOLayout(BoundedReader& file, ImageLayout& layout) {
    std::array<Byte, kHeaderSize64> header{};
    // The shorter header is enough for both widths: the two fields used below end at byte 24.
    if (const HRESULT read = file.readAt(0, header.data(), kHeaderSize32); read != S_OK) {
        return read;
    }
    const UInt32 magic = le32(header.data());
    const bool swapped = magic != kMagic32 && magic != kMagic64;
    const UInt32 ownMagic = swapped ? be32(header.data()) : magic;
    if (ownMagic != kMagic32 && ownMagic != kMagic64) {
        return S_FALSE;
    }
    const bool wide = ownMagic == kMagic64;
    const Fields f(swapped);
    const std::size_t headerSize = wide ? kHeaderSize64 : kHeaderSize32;
    const UInt64 commandCount = f.u32(header.data() + 16);
    const UInt64 commandsSize = f.u32(header.data() + 20);
    // The minimum keeps the subtraction from wrapping on a file shorter than its header. A command
    // takes at least 8 bytes, so 80 bytes of commands allow a count of 10 at most.
    if (commandsSize > file.size() - std::min<UInt64>(file.size(), headerSize) || commandCount > commandsSize / 8) {
        return S_FALSE;
    }
    std::vector<Byte> commands(static_cast<std::size_t>(commandsSize));
    if (const HRESULT read = file.readAt(headerSize, commands.data(), commands.size()); read != S_OK) {
        return read;
    }
    layout.imageEnd = headerSize + commandsSize;
    CommandWalk walk(f, wide, layout);
    std::size_t at = 0;
    for (UInt64 i = 0; i < commandCount; ++i) {
        // The position never passes the end, as each size was checked against what remained, so
        // this subtraction cannot wrap.
        if (commands.size() - at < 8) {
            return S_FALSE;
        }
        const UInt64 size = f.u32(commands.data() + at + 4);
        if (size < 8 || size > commands.size() - at) {
            return S_FALSE;
        }
        walk.command(commands.data() + at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
    }
    return S_OK;
}

}  // namespace enginelib::macho
