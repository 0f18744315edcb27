// Lets Ctrl-C (or any Python signal handler) through while the engine
// decodes without the interpreter lock: the output stream asks between
// chunks, and a handler that raises ends the extraction with its exception.
#pragma once

#include <ctime>

#include "tobrix/python.h"

namespace tobrix {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Called between output chunks, with or without the interpreter lock.
    // At most every few milliseconds it takes the lock and runs the pending
    // signal handlers; true once one of them raised, whose exception is then
    // kept here.
    bool interrupted();

    // With the interpreter lock held: makes the kept exception the current
    // one and returns true, or returns false when no handler raised.
    bool restoreException();

    // A handler raised (its exception is kept); needs no interpreter lock.
    bool raised() const { return m_type != nullptr; }

private:
    bool dueForCheck();

    std::timespec m_lastCheck{};
    PyObject* m_type = nullptr;
    PyObject* m_value = nullptr;
    PyObject* m_traceback = nullptr;
};

}  // namespace tobrix
