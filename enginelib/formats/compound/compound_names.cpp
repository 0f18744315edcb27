/*
 * Turns the names stored in a directory into the names that are listed. hasPackedNames judges the
 * directory as a whole, and its answer is then given to displayName for each entry. A name is
 * unpacked first, and its control characters are bracketed after that.
 */
#include "enginelib/formats/compound/compound_names.h"

#include <algorithm>

namespace enginelib::compound {
namespace {

constexpr char16_t kPairsFirst = 0x3800;
constexpr char16_t kSinglesFirst = 0x4800;
constexpr char16_t kTableMark = 0x4840;
constexpr char16_t kFirstPrintable = 0x20;

// The class of an installer database {000C1084-0000-0000-C000-000000000046}
// as stored; patches (..1086) and transforms (..1082) differ in the first byte.
constexpr std::array<Byte, 16> kInstallerClass = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Takes 0 to 63, which callers ensure by a mask or a range check: 10 gives "A", 36 gives "a", 62
// gives "." and 63 gives "_".
char16_t packedCharacter(unsigned value) {
    if (value < 10) {
        return static_cast<char16_t>(u'0' + value);
    }
    if (value < 36) {
        return static_cast<char16_t>(u'A' + value - 10);
    }
    if (value < 62) {
        return static_cast<char16_t>(u'a' + value - 36);
    }
    return value == 62 ? u'.' : u'_';
}

bool isInstallerClass(const std::array<Byte, 16>& classId) {
    const bool family = classId[0] == 0x82 || classId[0] == 0x84 || classId[0] == 0x86;
    return family && std::equal(classId.begin() + 1, classId.end(), kInstallerClass.begin() + 1);
}

std::u16string unpacked(const std::u16string& stored) {
    std::u16string name;
    for (const char16_t unit : stored) {
        if (unit >= kPairsFirst && unit < kSinglesFirst) {
            // The first character sits in the low six bits. 0x3ACA less 0x3800 is 714, or 11 * 64
            // + 10, which gives "A" and then "B".
            const unsigned value = unit - kPairsFirst;
            name += packedCharacter(value & 0x3F);
            name += packedCharacter(value >> 6 & 0x3F);
        } else if (unit >= kSinglesFirst && unit < kTableMark) {
            name += packedCharacter(unit - kSinglesFirst);
        } else if (unit == kTableMark) {
            name += u'!';
        } else {
            // Units outside the packed ranges stay as they are, so a leading control character
            // survives for displayName.
            name += unit;
        }
    }
    return name;
}

}  // namespace

bool hasPackedNames(const std::vector<DirectoryEntry>& entries) {
    if (entries.empty()) {
        return false;
    }
    if (isInstallerClass(entries[0].classId)) {
        return true;
    }
    // With another root class, one stream bearing the mark is enough.
    return std::any_of(entries.begin(), entries.end(), [](const DirectoryEntry& entry) {
        return entry.is(EntryType::kStream) && !entry.name.empty() && entry.name[0] == kTableMark;
    });
}

std::u16string displayName(const std::u16string& stored, bool packed) {
    const std::u16string name = packed ? unpacked(stored) : stored;
    std::u16string shown;
    for (const char16_t unit : name) {
        if (unit < kFirstPrintable) {
            shown += u'[';
            // The number is decimal: 0x1F becomes "[31]".
            for (const char digit : std::to_string(static_cast<unsigned>(unit))) {
                shown += static_cast<char16_t>(digit);
            }
            shown += u']';
        } else {
            shown += unit;
        }
    }
    return shown;
}

}  // namespace enginelib::compound
