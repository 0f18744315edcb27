// Scoped hand-over of the interpreter lock, so that the engine's work runs
// while other Python threads go on.
#pragma once

#include <mutex>

#include "tobrix/python.h"

namespace tobrix {

// Releases the interpreter lock for its lifetime. Nothing inside may touch a
// Python object, except through InterpreterHeld.
class InterpreterReleased {
public:
    InterpreterReleased() : m_state(PyEval_SaveThread()) {}
    ~InterpreterReleased() { PyEval_RestoreThread(m_state); }

    InterpreterReleased(const InterpreterReleased&) = delete;
    InterpreterReleased& operator=(const InterpreterReleased&) = delete;

private:
    PyThreadState* const m_state;
};

// Holds the interpreter lock for its lifetime, whether or not the thread
// held it already (code the engine calls back may run either way).
class InterpreterHeld {
public:
    InterpreterHeld() : m_state(PyGILState_Ensure()) {}
    ~InterpreterHeld() { PyGILState_Release(m_state); }

    InterpreterHeld(const InterpreterHeld&) = delete;
    InterpreterHeld& operator=(const InterpreterHeld&) = delete;

private:
    const PyGILState_STATE m_state;
};

// One thread's turn at an opened archive: the interpreter lock is let go
// first, then the archive's own lock is taken, so a thread never waits for
// the archive while it holds the interpreter. The archive's lock is
// recursive: a signal handler that runs inside a call may call the same
// object again, as the engine allows a nested extraction.
class ArchiveTurn {
public:
    explicit ArchiveTurn(std::recursive_mutex& archiveLock) : m_archive(archiveLock) {}

private:
    // Declared in this order, so the archive is let go before the
    // interpreter lock is taken back.
    InterpreterReleased m_interpreter;
    std::lock_guard<std::recursive_mutex> m_archive;
};

}  // namespace tobrix
