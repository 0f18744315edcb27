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

std::optional<std::u16string> utf16FromText(PyObject* text) {
    PyObject* encoded = PyUnicode_AsEncodedString(text, littleEndian() ? "utf-16-le" : "utf-16-be", kKeepSurrogates);
    if (encoded == nullptr) {
        return std::nullopt;
    }
    std::u16string result(static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)) / sizeof(char16_t), u'\0');
    std::memcpy(result.data(), PyBytes_AS_STRING(encoded), result.size() * sizeof(char16_t));
    Py_DECREF(encoded);
    return result;
}

}  // namespace tobrix
