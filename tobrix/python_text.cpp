#include "tobrix/python_text.h"

#include <cstring>

namespace tobrix {
namespace {

// Valid pairs are decoded as usual; only unpaired surrogates pass as they are.
constexpr char kKeepSurrogates[] = "surrogatepass";

bool littleEndian() {
    const char16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

}  // namespace

PyObject* textFromUtf16(const std::u16string& text) {
    // An explicit byte order: a leading U+FEFF is part of the name, not a mark.
    int byteOrder = littleEndian() ? -1 : 1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                 static_cast<Py_ssize_t>(text.size() * sizeof(char16_t)), kKeepSurrogates, &byteOrder);
}

}  // namespace tobrix
