/*
 * Collects the engine's decoded output in one Python bytes object, either through Write, which
 * copies a chunk in, or through GetWindow and CommitWindow, which lend memory after the data and
 * then count what was filled. Both paths grow the object through reserve and ask the interrupt
 * watch before counting new bytes. The capacity is the object's real length and the size only what
 * was delivered, so takeBytes trims before handing it out.
 */
#include "tobrix/bytes_out_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include "tobrix/interpreter_lock.h"

namespace tobrix {

namespace {

constexpr Py_ssize_t kMinimumCapacity = 64 * 1024;
// Deflate expands at most about this much; other methods may go further,
// and the object then grows as the data comes.
constexpr std::uint64_t kExpansionRatio = 1032;
constexpr std::uint64_t kAllowance = std::uint64_t{64} << 20;
// Beyond this the object grows as the data comes, whatever the archive.
constexpr std::uint64_t kMaxReservation = std::uint64_t{16} << 30;

}  // namespace

std::uint64_t plausibleItemSize(std::uint64_t listedSize, std::uint64_t archiveSize) {
    // Dividing first detects overflow before the multiplication; a bound too large to represent
    // becomes UINT64_MAX and leaves the other two limits to decide. A 1000-byte archive gives 1000
    // * 1032 + 67108864 = 68140864, so an item listed at 4 GiB gets 68140864 bytes and one listed
    // at 500 gets 500.
    const std::uint64_t bound = archiveSize > (UINT64_MAX - kAllowance) / kExpansionRatio
                                    ? UINT64_MAX
                                    : archiveSize * kExpansionRatio + kAllowance;
    return std::min({listedSize, bound, kMaxReservation});
}

bool couldAllocate(std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
        return false;
    }
    // Beyond the machine's memory and swap, or the process's address-space
    // limit, the data can never be held, however it is set aside.
    struct sysinfo machine {};
    // A failed query refuses nothing: only the address-space limit then decides. The totals count
    // units of mem_unit bytes, with 0 taken as 1.
    if (sysinfo(&machine) == 0) {
        const std::uint64_t unit = machine.mem_unit == 0 ? 1 : machine.mem_unit;
        const std::uint64_t memory = (static_cast<std::uint64_t>(machine.totalram) +
                                      static_cast<std::uint64_t>(machine.totalswap)) * unit;
        if (size > memory) {
            return false;
        }
    }
    struct rlimit addressSpace {};
    return getrlimit(RLIMIT_AS, &addressSpace) != 0 || addressSpace.rlim_cur == RLIM_INFINITY ||
           size < static_cast<std::uint64_t>(addressSpace.rlim_cur);
}

// Only binds a reference to the member, which the delegated constructor builds before anything
// uses it.
BytesOutStream::BytesOutStream(std::uint64_t expectedSize) : BytesOutStream(expectedSize, m_ownInterrupts) {}

BytesOutStream::BytesOutStream(std::uint64_t expectedSize, InterruptWatch& interrupts) : m_interrupts(interrupts) {
    // A failed allocation is not reported here: the capacity stays 0, and the first write tries
    // again.
    if (expectedSize > 0 && expectedSize <= static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
        allocate(static_cast<Py_ssize_t>(expectedSize));
    }
}

BytesOutStream::~BytesOutStream() {
    // The last Release may come without the interpreter lock, which Py_DECREF needs. After
    // takeBytes nothing is held, so no lock is taken.
    if (m_bytes != nullptr) {
        const InterpreterHeld interpreter;
        Py_DECREF(m_bytes);
    }
}

HRESULT BytesOutStream::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream) {
        *out = static_cast<ISequentialOutStream*>(this);
    } else if (iid == IID_IOutStreamWindow) {
        *out = static_cast<IOutStreamWindow*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG BytesOutStream::AddRef() { return addReference(); }

ULONG BytesOutStream::Release() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT BytesOutStream::Write(const void* data, UInt32 size, UInt32* processedSize) {
    if (processedSize != nullptr) {
        *processedSize = 0;
    }
    if (data == nullptr || size == 0 || m_broken) {
        return E_FAIL;
    }
    if (m_interrupts.interrupted()) {
        return E_ABORT;
    }
    // Subtracting from the maximum avoids signed overflow in the sum. Growing may move the object,
    // so the destination is computed only afterwards.
    if (m_size > PY_SSIZE_T_MAX - static_cast<Py_ssize_t>(size) || !reserve(m_size + static_cast<Py_ssize_t>(size))) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(PyBytes_AS_STRING(m_bytes) + m_size, data, size);
    m_size += static_cast<Py_ssize_t>(size);
    if (processedSize != nullptr) {
        *processedSize = size;
    }
    return S_OK;
}

HRESULT BytesOutStream::GetWindow(UInt32 size, void** window) {
    if (window == nullptr) {
        return E_INVALIDARG;
    }
    *window = nullptr;
    m_windowSize = 0;
    if (size == 0 || m_broken) {
        return E_FAIL;
    }
    if (m_size > PY_SSIZE_T_MAX - static_cast<Py_ssize_t>(size) || !reserve(m_size + static_cast<Py_ssize_t>(size))) {
        return E_OUTOFMEMORY;
    }
    *window = PyBytes_AS_STRING(m_bytes) + m_size;
    m_windowSize = static_cast<Py_ssize_t>(size);
    return S_OK;
}

HRESULT BytesOutStream::CommitWindow(UInt32 size) {
    // A commit may be shorter than the window but not longer, and zeroing the window keeps the
    // same bytes from being counted twice.
    if (static_cast<Py_ssize_t>(size) > m_windowSize) {
        return E_INVALIDARG;
    }
    m_windowSize = 0;
    if (m_interrupts.interrupted()) {
        return E_ABORT;
    }
    m_size += static_cast<Py_ssize_t>(size);
    return S_OK;
}

bool BytesOutStream::reserve(Py_ssize_t needed) {
    if (needed <= m_capacity) {
        return true;
    }
    const InterpreterHeld interpreter;
    if (m_bytes == nullptr) {
        return allocate(std::max(needed, kMinimumCapacity));
    }
    // Doubling keeps appends linear; the allocator moves large blocks by
    // remapping, and pages set aside but never written cost nothing.
    const Py_ssize_t doubled = m_capacity > PY_SSIZE_T_MAX / 2 ? PY_SSIZE_T_MAX : m_capacity * 2;
    // Resizing requires that the stream hold the only reference, as it does until takeBytes. From
    // a full 65536 bytes, 10 more give max(65546, 131072) = 131072, while 200000 more give 265536.
    if (_PyBytes_Resize(&m_bytes, std::max(needed, doubled)) != 0) {
        // The object is gone with what it held: the item cannot be completed.
        m_bytes = nullptr;
        m_size = 0;
        m_capacity = 0;
        m_broken = true;
        PyErr_Clear();  // the engine reports the failure as a status
        return false;
    }
    m_capacity = PyBytes_GET_SIZE(m_bytes);
    return true;
}

bool BytesOutStream::allocate(Py_ssize_t capacity) {
    m_bytes = PyBytes_FromStringAndSize(nullptr, capacity);
    if (m_bytes == nullptr) {
        PyErr_Clear();
        return false;
    }
    m_capacity = capacity;
    return true;
}

PyObject* BytesOutStream::takeBytes() {
    if (m_bytes == nullptr) {
        return PyBytes_FromStringAndSize(nullptr, 0);
    }
    // The members are cleared first, so the stream is empty even when trimming fails;
    // _PyBytes_Resize has then already freed the object.
    PyObject* bytes = m_bytes;
    m_bytes = nullptr;
    m_capacity = 0;
    const Py_ssize_t size = m_size;
    m_size = 0;
    if (size != PyBytes_GET_SIZE(bytes) && _PyBytes_Resize(&bytes, size) != 0) {
        return nullptr;
    }
    return bytes;
}

}  // namespace tobrix
