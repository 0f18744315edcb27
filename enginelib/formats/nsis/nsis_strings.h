// The script's strings as paths: literal text with the installer's codes
// for variables ($INSTDIR, $0, ...), shell folders ($PROGRAMFILES,
// $SYSDIR, ...) and language strings rendered as the script spells them,
// and '\' as '/'. ANSI installers store bytes of the builder's code page
// (decoded as UTF-8 where they are, kept as escapes where not), Unicode
// ones UTF-16. ANSI tables of NSIS 2 and NSIS 3 use different codes; the
// table tells which.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::nsis {

class StringTable {
public:
    // The table at `offset` of `header`, to the header's end.
    StringTable(const std::vector<Byte>& header, std::size_t offset);

    bool unicode() const { return m_unicode; }

    // The string at `offset` (in characters), rendered; `outputFolder`
    // stands for $OUTDIR. Nothing when the offset lies outside the table.
    std::optional<std::u16string> render(UInt32 offset, const std::u16string& outputFolder) const {
        return renderAt(offset, outputFolder, true);
    }

private:
    // The character at `index` (in characters); 0 past the end.
    UInt32 at(std::size_t index) const;
    std::size_t length() const;
    // With `codes` false, the codes are read as characters: a registry
    // value's name is plain text, and a forged one must not loop.
    std::optional<std::u16string> renderAt(UInt32 offset, const std::u16string& outputFolder, bool codes) const;
    std::u16string shellFolder(Byte first, Byte second) const;

    const Byte* m_data;
    std::size_t m_size;
    bool m_unicode;
    // NSIS 2's codes (ANSI only).
    bool m_oldCodes;
};

// "a/b" from "a\\b//", with "." and empty components dropped.
std::u16string normalizedPath(const std::u16string& path);

}  // namespace enginelib::nsis
