#include "tobrix/interrupt_watch.h"

#include <cstdint>

#include "tobrix/interpreter_lock.h"

namespace tobrix {

namespace {

// Well inside the tenth of a second in which Ctrl-C should be felt, and far
// above the cost of taking the interpreter lock.
constexpr std::int64_t kCheckIntervalNs = 20'000'000;

std::timespec now() {
    std::timespec time{};
    // The coarse clock costs a few nanoseconds, little enough for every chunk.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &time);
    return time;
}

std::int64_t nanosecondsBetween(const std::timespec& earlier, const std::timespec& later) {
    return (static_cast<std::int64_t>(later.tv_sec) - earlier.tv_sec) * 1'000'000'000 +
           (later.tv_nsec - earlier.tv_nsec);
}

}  // namespace

InterruptWatch::InterruptWatch() : m_lastCheck(now()) {}

InterruptWatch::~InterruptWatch() {
    if (m_type != nullptr || m_value != nullptr || m_traceback != nullptr) {
        const InterpreterHeld interpreter;
        Py_XDECREF(m_type);
        Py_XDECREF(m_value);
        Py_XDECREF(m_traceback);
    }
}

bool InterruptWatch::dueForCheck() {
    const std::timespec time = now();
    if (nanosecondsBetween(m_lastCheck, time) < kCheckIntervalNs) {
        return false;
    }
    m_lastCheck = time;
    return true;
}

bool InterruptWatch::interrupted() {
    if (m_type != nullptr) {
        return true;
    }
    if (!dueForCheck()) {
        return false;
    }
    const InterpreterHeld interpreter;
    if (PyErr_CheckSignals() == 0) {
        return false;
    }
    PyErr_Fetch(&m_type, &m_value, &m_traceback);
    // The failure always comes with an exception; should one be missing,
    // the call still ends as interrupted.
    if (m_type == nullptr) {
        m_type = PyExc_KeyboardInterrupt;
        Py_INCREF(m_type);
    }
    return true;
}

bool InterruptWatch::restoreException() {
    if (m_type == nullptr) {
        return false;
    }
    PyErr_Restore(m_type, m_value, m_traceback);
    m_type = nullptr;
    m_value = nullptr;
    m_traceback = nullptr;
    return true;
}

}  // namespace tobrix
