/*
 * Builds exception instances by calling their type, so that a cause made by one function can be
 * attached by the other.
 */
#include "tobrix/chained_error.h"

namespace tobrix {

void setChainedError(PyObject* type, const char* message, OwnedRef cause) {
    if (!cause) {
        PyErr_SetString(type, message);
        return;
    }
    const OwnedRef error(PyObject_CallFunction(type, "s", message));
    // When the type's own constructor fails, the exception it raised stays pending in place of the
    // requested one.
    if (!error) {
        return;
    }
    // Takes the cause's reference; also sets __suppress_context__, as
    // `raise ... from` does.
    PyException_SetCause(error.get(), cause.release());
    PyErr_SetObject(type, error.get());
}

OwnedRef makeCause(PyObject* type, OwnedRef text) {
    if (!text) {
        PyErr_Clear();
        return OwnedRef();
    }
    OwnedRef cause(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    if (!cause) {
        PyErr_Clear();
    }
    return cause;
}

}  // namespace tobrix
