#include "tobrix/chained_error.h"

namespace tobrix {

void setChainedError(PyObject* type, const char* message, PyObject* cause) {
    if (cause == nullptr) {
        PyErr_SetString(type, message);
        return;
    }
    PyObject* error = PyObject_CallFunction(type, "s", message);
    if (error == nullptr) {
        Py_DECREF(cause);
        return;
    }
    // Also sets __suppress_context__, as `raise ... from` does.
    PyException_SetCause(error, cause);
    PyErr_SetObject(type, error);
    Py_DECREF(error);
}

PyObject* makeCause(PyObject* type, PyObject* text) {
    if (text == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* cause = PyObject_CallFunctionObjArgs(type, text, nullptr);
    Py_DECREF(text);
    if (cause == nullptr) {
        PyErr_Clear();
    }
    return cause;
}

}  // namespace tobrix
