// The one way this module includes the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
// Older interpreters lack the setter; static types start with one reference.
inline void Py_SET_REFCNT(PyTypeObject* type, Py_ssize_t count) { Py_REFCNT(type) = count; }
#endif
