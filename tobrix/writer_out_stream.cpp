/*
 * Carries decoded bytes from the engine to a Python callable, and a Python exception back past the
 * engine, which sees only an HRESULT. Write parks the exception in the stream, and a non-null
 * m_type then refuses further chunks. restoreFailure hands it back to the interpreter; if the last
 * reference goes first, the destructor discards it.
 */
#include "tobrix/writer_out_stream.h"

#include "tobrix/interpreter_lock.h"
#include "tobrix/owned_ref.h"

namespace tobrix {

WriterOutStream::WriterOutStream(PyObject* write) : m_write(write) { Py_INCREF(m_write); }

WriterOutStream::~WriterOutStream() {
    // The last Release may come from a thread without the interpreter lock, which the reference
    // drops below need.
    const InterpreterHeld interpreter;
    Py_DECREF(m_write);
    Py_XDECREF(m_type);
    Py_XDECREF(m_value);
    Py_XDECREF(m_traceback);
}

HRESULT WriterOutStream::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) {
        return E_NOINTERFACE;
    }
    *out = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
}

ULONG WriterOutStream::AddRef() { return addReference(); }

ULONG WriterOutStream::Release() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT WriterOutStream::Write(const void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    if (size == 0) {
        return S_OK;
    }
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    const InterpreterHeld interpreter;
    if (m_type != nullptr) {
        return E_ABORT;  // a write already failed: nothing more goes out
    }
    // A handler that raised leaves its exception pending, so the callable is skipped and the fetch
    // below keeps that exception.
    bool written = PyErr_CheckSignals() == 0;
    if (written) {
        // A copy, not a view of the engine's buffer: the callable may keep
        // what it is given.
        const OwnedRef chunk(PyBytes_FromStringAndSize(static_cast<const char*>(data), size));
        const OwnedRef result(chunk ? PyObject_CallFunctionObjArgs(m_write, chunk.get(), nullptr) : nullptr);
        written = static_cast<bool>(result);
    }
    if (!written) {
        // Takes ownership of the exception and clears it from this thread, so none is pending
        // while the engine unwinds.
        PyErr_Fetch(&m_type, &m_value, &m_traceback);
        return E_ABORT;
    }
    if (processedSize != nullptr) {
        *processedSize = size;
    }
    return S_OK;
}

bool WriterOutStream::restoreFailure() {
    if (m_type == nullptr) {
        return false;
    }
    PyErr_Restore(m_type, m_value, m_traceback);
    // PyErr_Restore took over the three references; without this the destructor would release them
    // again.
    m_type = m_value = m_traceback = nullptr;
    return true;
}

}  // namespace tobrix
