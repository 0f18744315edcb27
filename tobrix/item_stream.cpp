/*
 * Decodes an item on its own thread and passes the data to a Python reader through a bounded pipe.
 * item_chunks makes the source object and starts decode, which opens the archive again and lets
 * the extractor write into a PipeOutStream. chunks_readinto takes chunks from the other end of the
 * pipe and copies them out; a failure travels the same way and becomes a Python exception at the
 * reader. Closing or freeing the object cancels the pipe and joins the thread. DecodingThreads
 * lists the pipes of running threads so that process exit can stop them too.
 */
#include "tobrix/item_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/com_ptr.h"
#include "tobrix/bootstrap.h"
#include "tobrix/chunk_pipe.h"
#include "tobrix/interpreter_lock.h"
#include "tobrix/owned_ref.h"
#include "tobrix/tobrix_object.h"
#include "streams/cmy_unknown_imp.h"

namespace tobrix {

namespace {

// How far decoding may run ahead of reading.
constexpr std::size_t kPipeCapacity = std::size_t{4} << 20;
// How often a waiting reader lets signal handlers (Ctrl-C) run.
constexpr std::chrono::milliseconds kSignalInterval{50};

// The decoding threads still running. Made with the first stream, after the
// engine and the extractor, so it goes before them at exit: it stops every
// decoding and waits for the threads, which must not outlive the engine.
class DecodingThreads {
public:
    static DecodingThreads& instance() {
        static DecodingThreads threads;
        return threads;
    }

    // Called before the thread is created. If the thread registered later than it ended, its pipe
    // would stay listed and the destructor would wait forever.
    void started(ChunkPipe* pipe) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_running.push_back(pipe);
    }

    void ended(const ChunkPipe* pipe) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Does nothing for a pipe that is not listed, so item_chunks may call this after any
        // failure, even one of started itself.
        m_running.erase(std::remove(m_running.begin(), m_running.end(), pipe), m_running.end());
        // Notified with the mutex held, so the waiting destructor cannot go on to destroy
        // m_changed while this call still uses it.
        m_changed.notify_all();
    }

    ~DecodingThreads() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (ChunkPipe* pipe : m_running) {
            pipe->cancel();
        }
        // The wait lets go of the mutex, which the threads need in order to take their pipes off
        // the list.
        m_changed.wait(lock, [this] { return m_running.empty(); });
    }

private:
    DecodingThreads() = default;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Each pipe stays alive while its thread runs, which holds it.
    std::vector<ChunkPipe*> m_running;
};

// The engine's output stream of a decoding thread: each chunk into the pipe.
class PipeOutStream final : public ISequentialOutStream, public CMyUnknownImp {
public:
    explicit PipeOutStream(std::shared_ptr<ChunkPipe> pipe) : m_pipe(std::move(pipe)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) {
            return E_NOINTERFACE;
        }
        *out = static_cast<ISequentialOutStream*>(this);
        // The pointer handed out counts as a reference of the caller's, who has to release it.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addReference(); }
    ULONG Release() override {
        // Kept in a local because the object, and its counter with it, may be gone by the time the
        // count is returned.
        const ULONG count = dropReference();
        if (count == 0) {
            delete this;
        }
        return count;
    }
    HRESULT Write(const void* data, UInt32 size, UInt32* processedSize) override {
        // Zeroed first so that every failing return reports nothing written. The caller may pass
        // null when it does not want the count.
        if (processedSize != nullptr) {
            *processedSize = 0;
        }
        if (size == 0) {
            return S_OK;
        }
        if (data == nullptr) {
            return E_INVALIDARG;
        }
        try {
            // An error code is how the engine learns that it should stop, so a refused push ends
            // the extraction here.
            if (!m_pipe->push(static_cast<const Byte*>(data), size)) {
                return E_ABORT;  // the stream was closed
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (processedSize != nullptr) {
            *processedSize = size;
        }
        return S_OK;
    }

private:
    // Private, so that the object can be neither put on the stack nor deleted from outside: only
    // Release destroys it.
    ~PipeOutStream() = default;

    const std::shared_ptr<ChunkPipe> m_pipe;
};

// The body of a decoding thread; touches no Python object.
void decode(std::shared_ptr<const MemArchive> archive, std::uint32_t engineIndex, std::shared_ptr<ChunkPipe> pipe) {
    try {
        // A separate opening needs no turn at the shared archive. It may read from that archive's
        // buffer, which the shared pointer passed by value keeps alive.
        const std::unique_ptr<arc::BitArchiveInfo> own = archive->reopen();
        const ComPtr<PipeOutStream> out(new PipeOutStream(pipe));
        g_extractor->extract(*own, *out.get(), engineIndex);
        pipe->finish(nullptr);
    } catch (...) {
        // An exception leaving a thread's function would terminate the process, so each one goes
        // into the pipe for the reader to raise.
        pipe->finish(std::current_exception());
    }
    // Called after own and out are destroyed, because from here on process exit no longer waits
    // for this thread.
    DecodingThreads::instance().ended(pipe.get());
}

// PyObject_New runs no C++ constructors, so item_chunks builds the class members by placement new
// and chunks_dealloc destroys them by hand. A member added here needs both.
struct ItemChunksObject {
    PyObject_HEAD
    std::shared_ptr<const MemArchive> archive;
    // The position in the items list, used when reporting failures; the thread is given the
    // engine's index instead.
    Py_ssize_t index;
    std::shared_ptr<ChunkPipe> pipe;
    std::thread* decoder;
    // The reader's side: the chunk being read and how far. One reader at a
    // time, even across threads, since waits let the interpreter go.
    std::mutex* reading;
    std::vector<Byte> chunk;
    // Never beyond the chunk's size; when equal to it, the chunk is used up and the next one is
    // due.
    std::size_t offset;
    bool ended;
};

ItemChunksObject* asChunks(PyObject* object) { return reinterpret_cast<ItemChunksObject*>(object); }

// Stops the decoding (if it still runs) and waits for its thread.
void stopDecoding(ItemChunksObject* self) {
    if (self->decoder == nullptr) {
        return;
    }
    // Cancelled before the join, which would otherwise wait for the item to be decoded to its end.
    self->pipe->cancel();
    std::thread* const decoder = self->decoder;
    // Cleared before the interpreter lock is let go, so another thread that gets here during the
    // join finds null and does not join a second time.
    self->decoder = nullptr;
    {
        const InterpreterReleased interpreter;
        decoder->join();
    }
    delete decoder;
}

// Also runs for an object item_chunks could not finish, where decoder, reading and pipe may still
// be null. The thread is stopped before anything is destroyed, and tp_free returns only the
// memory.
void chunks_dealloc(PyObject* object) {
    ItemChunksObject* self = asChunks(object);
    stopDecoding(self);
    delete self->reading;
    using Archive = std::shared_ptr<const MemArchive>;
    using Pipe = std::shared_ptr<ChunkPipe>;
    using Bytes = std::vector<Byte>;
    self->archive.~Archive();
    self->pipe.~Pipe();
    self->chunk.~Bytes();
    Py_TYPE(object)->tp_free(object);
}

// What one wait for data gave: a count copied, the end, a failure, or
// nothing yet.
struct Filled {
    ChunkPipe::Taken taken;
    std::size_t count;
    std::exception_ptr failure;
};

// Runs without the interpreter lock, since both the mutex and the pipe may make it wait.
Filled fill(ItemChunksObject* self, Byte* buffer, std::size_t size) {
    const std::lock_guard<std::mutex> reading(*self->reading);
    Filled result{ChunkPipe::Taken::Chunk, 0, nullptr};
    if (self->offset == self->chunk.size() && !self->ended) {
        // Emptied before the wait, so after a timeout offset and size are both 0 and the next call
        // asks the pipe again.
        self->offset = 0;
        self->chunk.clear();
        result.taken = self->pipe->take(self->chunk, result.failure, kSignalInterval);
        if (result.taken != ChunkPipe::Taken::Chunk) {
            // Only a true end is remembered; a timeout or a failure leaves the flag false.
            self->ended = result.taken == ChunkPipe::Taken::End;
            return result;
        }
    }
    if (self->ended) {
        return Filled{ChunkPipe::Taken::End, 0, nullptr};
    }
    // A 100-byte chunk read into a 64-byte buffer gives 64 bytes, then 36, and the call after that
    // takes a new chunk.
    result.count = std::min(size, self->chunk.size() - self->offset);
    std::memcpy(buffer, self->chunk.data() + self->offset, result.count);
    self->offset += result.count;
    return result;
}

// readinto(buffer): copies the next data into `buffer`; 0 at the end.
// Damage raises LookupError from the read that meets it, after all the good
// data, and a failed check at the end (a CRC) raises rather than ending.
PyObject* chunks_readinto(PyObject* object, PyObject* args) {
    ItemChunksObject* self = asChunks(object);
    Py_buffer view;
    if (!PyArg_ParseTuple(args, "w*:readinto", &view)) {
        return nullptr;
    }
    // Gives the buffer back on every way out; until then its owner, a bytearray for example,
    // cannot be resized.
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (self->decoder == nullptr && !self->ended) {
        PyErr_SetString(PyExc_ValueError, "read of a closed stream");
        return nullptr;
    }
    if (view.len == 0) {
        return PyLong_FromLong(0);
    }
    // Only a timeout goes round again; the other outcomes return.
    for (;;) {
        Filled filled;
        {
            // Ends with this block, so the switch below holds the interpreter lock again and may
            // make Python objects and raise.
            const InterpreterReleased interpreter;
            filled = fill(self, static_cast<Byte*>(view.buf), static_cast<std::size_t>(view.len));
        }
        switch (filled.taken) {
            case ChunkPipe::Taken::Chunk:
                return PyLong_FromSize_t(filled.count);
            case ChunkPipe::Taken::End:
                return PyLong_FromLong(0);
            case ChunkPipe::Taken::Failed: {
                const ArchiveSnapshot snapshot(self->archive);
                raiseItemFailureOf("Can't decompress archive item", filled.failure, &snapshot, self->index);
                return nullptr;
            }
            case ChunkPipe::Taken::TimedOut:
                // A handler that raised has set its exception, which null passes on. The timed-out
                // wait took no data, so none is lost.
                if (PyErr_CheckSignals() != 0) {
                    return nullptr;
                }
                break;
        }
    }
}

PyObject* chunks_close(PyObject* object, PyObject* /*unused*/) {
    ItemChunksObject* self = asChunks(object);
    stopDecoding(self);
    self->ended = true;
    // Swapping with an empty vector frees the memory at once, where clear would keep the capacity.
    std::vector<Byte>().swap(self->chunk);
    self->offset = 0;
    Py_RETURN_NONE;
}

PyMethodDef chunksMethods[] = {
    {"readinto", chunks_readinto, METH_VARARGS, "Copy the item's next data into a writable buffer; 0 at its end"},
    {"close", chunks_close, METH_NOARGS, "Stop decoding"},
    {nullptr, nullptr, 0, nullptr},
};

// Without tp_new, which a static type directly under object does not inherit, Python code cannot
// create instances; item_chunks makes them. The objects hold no Python references, so the type
// needs no garbage collector support.
PyTypeObject makeChunksType() {
    PyTypeObject type{};
    Py_SET_REFCNT(&type, 1);
    type.tp_name = "tobrin.ItemChunks";
    type.tp_basicsize = sizeof(ItemChunksObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "The decoded data of one item, a chunk at a time";
    type.tp_dealloc = chunks_dealloc;
    type.tp_methods = chunksMethods;
    return type;
}

TobrixObject* asTobrix(PyObject* object) { return reinterpret_cast<TobrixObject*>(object); }

}  // namespace

PyTypeObject ItemChunksType = makeChunksType();

PyObject* item_chunks(PyObject* object, PyObject* args) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "n:_item_chunks", &index) || !itemIndexUsable(&snapshot, index)) {
        return nullptr;
    }
    const arc::BitArchiveItem& item = snapshot.archive->items[static_cast<std::size_t>(index)];
    ItemChunksObject* self = PyObject_New(ItemChunksObject, &ItemChunksType);
    if (self == nullptr) {
        return nullptr;
    }
    // From the moment owned exists, any failure runs chunks_dealloc, so all members must be built
    // and all plain fields set before it.
    new (&self->archive) std::shared_ptr<const MemArchive>(snapshot.archive);
    new (&self->pipe) std::shared_ptr<ChunkPipe>();
    new (&self->chunk) std::vector<Byte>();
    self->index = index;
    self->decoder = nullptr;
    self->reading = nullptr;
    self->offset = 0;
    self->ended = false;
    OwnedRef owned(reinterpret_cast<PyObject*>(self));
    try {
        self->reading = new std::mutex();
        self->pipe = std::make_shared<ChunkPipe>(kPipeCapacity);
        DecodingThreads::instance().started(self->pipe.get());
        // The thread gets its own shares of the archive and the pipe and never touches self.
        self->decoder = new std::thread(decode, snapshot.archive, item.index(), self->pipe);
    } catch (...) {
        // Takes the pipe off the list again, as no thread will do so; process exit would wait for
        // it forever. Whatever was thrown, a refused thread start included, is reported as
        // MemoryError.
        if (self->pipe) {
            DecodingThreads::instance().ended(self->pipe.get());
        }
        PyErr_NoMemory();
        return nullptr;
    }
    return owned.release();
}

PyObject* open_item(PyObject* object, PyObject* args) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "n", &index)) {
        // Whatever the parser complained of is replaced by one fixed TypeError text.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "argument must be int");
        return nullptr;
    }
    // Checked here so that a bad index raises before the Python module is imported.
    if (!itemIndexUsable(&snapshot, index)) {
        return nullptr;
    }
    const OwnedRef streams(PyImport_ImportModule("tobrin_stream"));
    if (!streams) {
        return nullptr;
    }
    return PyObject_CallMethod(streams.get(), "open_item", "On", object, index);
}

}  // namespace tobrix
