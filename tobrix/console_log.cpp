#include "tobrix/console_log.h"

#include <cstdint>
#include <cstdio>

#include "platform/utf.h"

namespace tobrix {

void logLine(const std::u16string& text) {
    // Narrow bytes on the C stream: a wide stream would switch stdout's
    // orientation and swallow every later narrow write of the process.
    const std::string line = platform::toUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void logEmptyLine() { logLine(u""); }

std::u16string pointerText(const void* pointer) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    auto value = reinterpret_cast<std::uintptr_t>(pointer);
    std::u16string text(16, u'0');
    for (auto digit = text.rbegin(); digit != text.rend() && value != 0; ++digit) {
        *digit = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::u16string quotedText(const std::u16string& text) {
    std::u16string quoted = u"\"";
    for (const char16_t unit : text) {
        if (unit == u'\\' || unit == u'"') {
            quoted.push_back(u'\\');
        }
        quoted.push_back(unit);
    }
    quoted.push_back(u'"');
    return quoted;
}

}  // namespace tobrix
