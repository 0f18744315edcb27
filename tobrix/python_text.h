// Python text from the UTF-16 of the archive layer, without loss: a lone
// surrogate (the escape of a name byte that was not valid in its character
// set) stays a lone surrogate in the str.
#pragma once

#include <string>

#include "tobrix/python.h"

namespace tobrix {

// A new str, or null with a Python exception set.
PyObject* textFromUtf16(const std::u16string& text);

}  // namespace tobrix
