// One owned reference to a Python object, released when its holder goes:
// a function that builds from several objects leaves on any failure without
// a release of its own for each of them.
#pragma once

#include "tobrix/python.h"

namespace tobrix {

// Move-only. Used, and destroyed, with the interpreter lock held.
class OwnedRef {
public:
    OwnedRef() noexcept = default;
    // Takes over `object`: a new reference, or null (as a failed call gives).
    explicit OwnedRef(PyObject* object) noexcept : m_object(object) {}
    OwnedRef(OwnedRef&& other) noexcept : m_object(other.release()) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        reset(other.release());
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(m_object); }

    PyObject* get() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Hands the reference to the caller (a return value, a call that steals it).
    PyObject* release() noexcept {
        PyObject* object = m_object;
        m_object = nullptr;
        return object;
    }

    // The old object is released last: its release may run Python code,
    // which then finds this holder already holding the new one.
    void reset(PyObject* object = nullptr) noexcept {
        PyObject* old = m_object;
        m_object = object;
        Py_XDECREF(old);
    }

private:
    PyObject* m_object = nullptr;
};

}  // namespace tobrix
