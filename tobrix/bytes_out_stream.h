// An engine output stream that decodes straight into a Python bytes object,
// grown in place, so the item's data becomes the returned object without a
// second copy.
#pragma once

#include <cstdint>

#include "engine/interfaces.h"
#include "streams/cmy_unknown_imp.h"
#include "tobrix/interrupt_watch.h"
#include "tobrix/python.h"

namespace tobrix {

// How much an item listed with `listedSize` in an archive of `archiveSize`
// bytes may be given up front: a listed size is the archive's claim, and a
// few hostile bytes must not set aside gigabytes.
std::uint64_t plausibleItemSize(std::uint64_t listedSize, std::uint64_t archiveSize);

// Whether `size` bytes could ever be held (the machine's memory and swap,
// the address-space limit), asked before decoding an item that declares
// them, so that one whose data cannot be held fails at once rather than
// after growing through gigabytes. Nothing is allocated to find out.
bool couldAllocate(std::uint64_t size);

// Made and emptied with the interpreter lock held; the engine writes to it
// without (the lock is taken for the moments the object grows), and it
// runs Python's signal handlers between chunks. A decoder may also write
// straight into the object's memory through IOutStreamWindow.
class BytesOutStream final : public ISequentialOutStream, public IOutStreamWindow, public CMyUnknownImp {
public:
    // `expectedSize` (the item's plausible size) is set aside at once; the
    // object grows as far as the data goes.
    explicit BytesOutStream(std::uint64_t expectedSize);
    // The same, asking `interrupts` about signals: one watch for several
    // outputs decoded in a row, so that each does not wait out a check
    // interval of its own or run the handlers again.
    BytesOutStream(std::uint64_t expectedSize, InterruptWatch& interrupts);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Appends; null data or a size of 0 is refused with E_FAIL, and a
    // signal handler that raised ends the extraction with E_ABORT.
    HRESULT Write(const void* data, UInt32 size, UInt32* processedSize) override;
    // The window is the object's own memory after the data so far, grown
    // as Write would grow it; a commit ends like a Write of those bytes.
    HRESULT GetWindow(UInt32 size, void** window) override;
    HRESULT CommitWindow(UInt32 size) override;

    // What was written, as a new reference (null with MemoryError set when
    // trimming fails). The stream is empty afterwards.
    PyObject* takeBytes();

    // With the interpreter lock held: when a signal handler raised during
    // the writes, makes its exception current and returns true.
    bool restoreInterrupt() { return m_interrupts.restoreException(); }

private:
    ~BytesOutStream();

    // Makes room for `needed` bytes in all; false when memory runs out.
    bool reserve(Py_ssize_t needed);
    // The first allocation; false (and nothing held) when it fails.
    bool allocate(Py_ssize_t capacity);

    PyObject* m_bytes = nullptr;
    Py_ssize_t m_size = 0;
    Py_ssize_t m_capacity = 0;
    Py_ssize_t m_windowSize = 0;  // what the last window lent, until committed
    // Growing failed and the data so far was lost: every later write fails.
    bool m_broken = false;
    InterruptWatch m_ownInterrupts;
    InterruptWatch& m_interrupts;
};

}  // namespace tobrix
