#include "tobrix/console_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/utf.h"

namespace tobrix {

namespace {

// Where the log goes, chosen once from TOBRIN_LOG when the module loads:
// "stderr" or "off" keep it out of a program's own output; anything else
// (unset included) keeps the standard output. Null means off.
std::FILE* chooseLogStream() {
    const char* const setting = std::getenv("TOBRIN_LOG");
    if (setting != nullptr && std::strcmp(setting, "stderr") == 0) {
        return stderr;
    }
    if (setting != nullptr && std::strcmp(setting, "off") == 0) {
        return nullptr;
    }
    return stdout;
}

std::FILE* logStream() {
    static std::FILE* const stream = chooseLogStream();
    return stream;
}

}  // namespace

void logLine(const std::u16string& text) {
    std::FILE* const stream = logStream();
    if (stream == nullptr) {
        return;
    }
    // Narrow bytes on the C stream: a wide stream would switch the stream's
    // orientation and swallow every later narrow write of the process.
    const std::string line = platform::toUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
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
