// An engine output stream that hands each decoded chunk to a Python
// callable (a file's write), so an item goes to its file a chunk at a time
// and is never held whole.
#pragma once

#include <cstdint>

#include "engine/interfaces.h"
#include "streams/cmy_unknown_imp.h"
#include "tobrix/python.h"

namespace tobrix {

// Made and emptied with the interpreter lock held; the engine writes to it
// without, and each chunk takes the lock for the call. Signal handlers run
// between chunks.
class WriterOutStream final : public ISequentialOutStream, public CMyUnknownImp {
public:
    // `write` is called with one bytes object per chunk; a reference is held.
    explicit WriterOutStream(PyObject* write);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // A call that raises (or a signal handler that does) ends the
    // extraction with E_ABORT and keeps the exception.
    HRESULT Write(const void* data, UInt32 size, UInt32* processedSize) override;

    // With the interpreter lock held: makes the kept exception the current
    // one and returns true, or returns false when nothing raised.
    bool restoreFailure();

private:
    ~WriterOutStream();

    PyObject* const m_write;
    PyObject* m_type = nullptr;
    PyObject* m_value = nullptr;
    PyObject* m_traceback = nullptr;
};

}  // namespace tobrix
