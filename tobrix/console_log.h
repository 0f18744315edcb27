// The module's life-cycle log on standard output.
#pragma once

#include <string>

namespace tobrix {

// Writes one line (UTF-8, then a line feed) and flushes at once, so the
// lines interleave correctly with the interpreter's own output. The line
// goes to standard output, or where TOBRIN_LOG (read at load) says:
// "stderr", or nowhere for "off".
void logLine(const std::u16string& text);
void logEmptyLine();

// The module handle as a pointer value: 16 upper-case hexadecimal digits.
std::u16string pointerText(const void* pointer);

// The path in double quotes, with a backslash before every backslash and
// every double quote inside it.
std::u16string quotedText(const std::u16string& text);

}  // namespace tobrix
