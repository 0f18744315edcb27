// Python exceptions that tell the native failure behind them: the exception a
// caller catches keeps its type and message, and its __cause__ says what the
// layer underneath reported.
#pragma once

#include "tobrix/owned_ref.h"
#include "tobrix/python.h"

namespace tobrix {

// Sets `type(message)` pending, chained to `cause` as
// `raise type(message) from cause` would. A null cause (describing the
// failure failed) leaves the exception unchained.
void setChainedError(PyObject* type, const char* message, OwnedRef cause);

// A new `type` instance whose one argument is `text`; null when `text` is
// null or the instance cannot be made, with no exception left pending.
OwnedRef makeCause(PyObject* type, OwnedRef text);

}  // namespace tobrix
