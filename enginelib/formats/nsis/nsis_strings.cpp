#include "enginelib/formats/nsis/nsis_strings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "enginelib/core/name_decoding.h"

namespace enginelib::nsis {
namespace {

// The codes in strings, each followed by a two-byte value: NSIS 3 uses
// 1..4 in ANSI and Unicode installers alike, NSIS 2 the bytes 252..255
// (skip, variable, shell, language).
enum class Code { kNone, kLanguage, kShell, kVariable, kSkip };
constexpr UInt32 kLastCode = 4;
constexpr UInt32 kFirstOldCode = 252;

Code codeOf(UInt32 c, bool oldCodes) {
    if (oldCodes) {
        switch (c) {
            case kFirstOldCode: return Code::kSkip;
            case kFirstOldCode + 1: return Code::kVariable;
            case kFirstOldCode + 2: return Code::kShell;
            case kFirstOldCode + 3: return Code::kLanguage;
            default: return Code::kNone;
        }
    }
    switch (c) {
        case 1: return Code::kLanguage;
        case 2: return Code::kShell;
        case 3: return Code::kVariable;
        case kLastCode: return Code::kSkip;
        default: return Code::kNone;
    }
}

// Which codes an ANSI table uses, by what follows them: a code's value has
// the top bit set in both its bytes. Text rarely has such runs after
// either set of code bytes.
bool usesOldCodes(const Byte* data, std::size_t size) {
    std::size_t newCodes = 0;
    std::size_t oldCodes = 0;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if ((data[i + 1] & 0x80) == 0 || (data[i + 2] & 0x80) == 0) {
            continue;
        }
        newCodes += data[i] >= 1 && data[i] <= kLastCode ? 1 : 0;
        oldCodes += data[i] >= kFirstOldCode ? 1 : 0;
    }
    return oldCodes > newCodes;
}

// Variables by index: $0..$9, $R0..$R9, then the built-in ones; the
// script's own come after, unnamed in the installer.
constexpr std::array<std::string_view, 12> kBuiltinVariables{
    "CMDLINE", "INSTDIR", "OUTDIR", "EXEDIR", "LANGUAGE", "TEMP",
    "PLUGINSDIR", "EXEPATH", "EXEFILE", "HWNDPARENT", "_CLICK", "_OUTDIR"};
constexpr UInt32 kOutputFolderVariable = 22;

// Shell folders by CSIDL, under the names the script gives them; the
// all-users CSIDLs name the same folders.
struct ShellFolder {
    Byte csidl;
    std::string_view name;
};
constexpr std::array<ShellFolder, 38> kShellFolders{{
    {0x00, "DESKTOP"},      {0x02, "SMPROGRAMS"},   {0x05, "DOCUMENTS"},        {0x06, "FAVORITES"},
    {0x07, "SMSTARTUP"},    {0x08, "RECENT"},       {0x09, "SENDTO"},           {0x0B, "STARTMENU"},
    {0x0D, "MUSIC"},        {0x0E, "VIDEOS"},       {0x10, "DESKTOP"},          {0x13, "NETHOOD"},
    {0x14, "FONTS"},        {0x15, "TEMPLATES"},    {0x16, "STARTMENU"},        {0x17, "SMPROGRAMS"},
    {0x18, "SMSTARTUP"},    {0x19, "DESKTOP"},      {0x1A, "APPDATA"},          {0x1B, "PRINTHOOD"},
    {0x1C, "LOCALAPPDATA"}, {0x1F, "FAVORITES"},    {0x20, "INTERNET_CACHE"},   {0x21, "COOKIES"},
    {0x22, "HISTORY"},      {0x23, "APPDATA"},      {0x24, "WINDIR"},           {0x25, "SYSDIR"},
    {0x26, "PROGRAMFILES"}, {0x27, "PICTURES"},     {0x2B, "COMMONFILES"},      {0x2D, "TEMPLATES"},
    {0x2E, "DOCUMENTS"},    {0x2F, "ADMINTOOLS"},   {0x30, "ADMINTOOLS"},       {0x35, "MUSIC"},
    {0x36, "PICTURES"},     {0x38, "RESOURCES"},
}};
// A shell value whose first byte has this bit names a registry value under
// the Windows "CurrentVersion" key instead, by its string's offset; the
// next bit asks for the 64-bit view.
constexpr Byte kRegistryValue = 0x80;
constexpr Byte kWow64 = 0x40;

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Two bytes holding seven bits each.
UInt32 valueOf(Byte first, Byte second) { return (first & 0x7Fu) | ((second & 0x7Fu) << 7); }

std::u16string variableName(UInt32 index, const std::u16string& outputFolder) {
    if (index == kOutputFolderVariable) {
        return outputFolder;
    }
    if (index < 10) {
        return u"$" + ascii(std::to_string(index));
    }
    if (index < 20) {
        return u"$R" + ascii(std::to_string(index - 10));
    }
    if (index - 20 < kBuiltinVariables.size()) {
        return u"$" + ascii(kBuiltinVariables[index - 20]);
    }
    return u"$VAR" + ascii(std::to_string(index - 20 - kBuiltinVariables.size()));
}

}  // namespace

StringTable::StringTable(const std::vector<Byte>& header, std::size_t offset)
    : m_data(header.data() + std::min(offset, header.size())), m_size(header.size() - std::min(offset, header.size())),
      // The table begins with the empty string and holds no other (the
      // builder shares equal strings): a second zero byte means UTF-16.
      m_unicode(m_size >= 4 && m_data[0] == 0 && m_data[1] == 0),
      m_oldCodes(!m_unicode && usesOldCodes(m_data, m_size)) {}

std::size_t StringTable::length() const { return m_unicode ? m_size / 2 : m_size; }

UInt32 StringTable::at(std::size_t index) const {
    if (index >= length()) {
        return 0;
    }
    return m_unicode ? static_cast<UInt32>(m_data[2 * index] | (m_data[2 * index + 1] << 8)) : m_data[index];
}

std::optional<std::u16string> StringTable::renderAt(UInt32 offset, const std::u16string& outputFolder,
                                                    bool codes) const {
    if (offset >= length()) {
        return std::nullopt;
    }
    std::u16string result;
    std::string literal;  // ANSI text not yet decoded
    const auto flush = [&] {
        result += decodeUtf8Name(literal);
        literal.clear();
    };
    for (std::size_t i = offset; i < length(); ++i) {
        const UInt32 c = at(i);
        if (c == 0) {
            break;
        }
        const Code code = codes ? codeOf(c, m_oldCodes) : Code::kNone;
        if (code == Code::kNone) {
            if (m_unicode) {
                result += static_cast<char16_t>(c);
            } else {
                literal += static_cast<char>(c);
            }
            continue;
        }
        // The code's two bytes: a character of their own in UTF-16.
        // A zero there is the string's end: values have the top bit set.
        Byte first = 0;
        Byte second = 0;
        if (m_unicode) {
            const UInt32 value = at(++i);
            first = static_cast<Byte>(value & 0xFF);
            second = static_cast<Byte>(value >> 8);
            if (value == 0) {
                break;
            }
        } else {
            first = static_cast<Byte>(at(++i));
            if (first == 0) {
                break;
            }
            if (code == Code::kSkip) {
                literal += static_cast<char>(first);  // the next byte, as it is
                continue;
            }
            second = static_cast<Byte>(at(++i));
            if (second == 0) {
                break;
            }
        }
        if (code == Code::kSkip) {
            result += static_cast<char16_t>(first | (second << 8));  // the next character, as it is
            continue;
        }
        flush();
        if (code == Code::kVariable) {
            result += variableName(valueOf(first, second), outputFolder);
        } else if (code == Code::kShell) {
            result += shellFolder(first, second);
        } else {
            result += u"$(LSTR_" + ascii(std::to_string(valueOf(first, second))) + u")";
        }
    }
    flush();
    return result;
}

std::u16string StringTable::shellFolder(Byte first, Byte second) const {
    if ((first & kRegistryValue) != 0) {
        const std::u16string suffix = (first & kWow64) != 0 ? u"64" : u"";
        const std::optional<std::u16string> value = renderAt(first & 0x3Fu, u"", false);
        if (value == u"ProgramFilesDir") {
            return u"$PROGRAMFILES" + suffix;
        }
        if (value == u"CommonFilesDir") {
            return u"$COMMONFILES" + suffix;
        }
        return u"$(" + value.value_or(u"") + u")";
    }
    for (const Byte csidl : {first, second}) {
        for (const ShellFolder& folder : kShellFolders) {
            if (folder.csidl == csidl) {
                return u"$" + ascii(folder.name);
            }
        }
    }
    return u"$SHELL" + ascii(std::to_string(first));
}

std::u16string normalizedPath(const std::u16string& path) {
    std::u16string result;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string part = path.substr(start, end - start);
        if (!part.empty() && part != u".") {
            result += (result.empty() ? u"" : u"/") + part;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace enginelib::nsis
