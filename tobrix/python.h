// The one way this module includes the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
// Older interpreters lack the setter; static types start with one reference.
inline void Py_SET_REFCNT(PyTypeObject* type, Py_ssize_t count) { Py_REFCNT(type) = count; }
#endif

namespace tobrix {

// Both types carry this doc text.
constexpr const char* kTypeDoc = "7z archive objects";

// A static type that Python classes may derive from, without cyclic garbage
// collection; the caller fills in the slots it implements.
inline PyTypeObject staticType(const char* name, Py_ssize_t basicSize) {
    PyTypeObject type{};
    Py_SET_REFCNT(&type, 1);
    type.tp_name = name;
    type.tp_basicsize = basicSize;
    type.tp_itemsize = 0;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc = kTypeDoc;
    return type;
}

}  // namespace tobrix
