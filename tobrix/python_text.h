// Python text from and to the UTF-16 of the archive layer, without loss:
// a lone surrogate (the escape of a name byte that was not valid in its
// character set) stays a lone surrogate in the str, and back.
#pragma once

#include <optional>
#include <string>

#include "tobrix/python.h"

namespace tobrix {

// A new str, or null with a Python exception set.
PyObject* textFromUtf16(const std::u16string& text);

// The str's UTF-16, or nothing with a Python exception set.
std::optional<std::u16string> utf16FromText(PyObject* text);

}  // namespace tobrix
