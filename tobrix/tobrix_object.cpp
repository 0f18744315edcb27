#include "tobrix/tobrix_object.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "archive/formats/format_names.h"
#include "archive/bit_exception.h"
#include "engine/com_ptr.h"
#include "platform/utf.h"
#include "tobrix/bootstrap.h"
#include "tobrix/bytes_out_stream.h"
#include "tobrix/chained_error.h"
#include "tobrix/failure_reason.h"
#include "tobrix/interpreter_lock.h"
#include "tobrix/item_info.h"
#include "tobrix/item_stream.h"
#include "tobrix/owned_ref.h"
#include "tobrix/python_text.h"

namespace tobrix {

namespace {

TobrixObject* asTobrix(PyObject* object) { return reinterpret_cast<TobrixObject*>(object); }

// The item a failure's cause names by its index and, through `snapshot`, its
// path; item_path gives no snapshot, since its failure is the path's own.
struct ItemInFailure {
    const ArchiveSnapshot* snapshot;
    Py_ssize_t index;
};

// The RuntimeError that says which item failed and why, e.g.
// "item 3 'dir/a.txt': CRC Failed (status 0x80004005)"; null when it cannot
// be made. The path is quoted as its repr, which any str (one holding lone
// surrogates too) has.
OwnedRef itemFailureCause(const ItemInFailure& item, const std::string& reason) {
    const OwnedRef path(item.snapshot != nullptr ? item_path(item.snapshot, item.index) : nullptr);
    PyErr_Clear();
    OwnedRef text(path ? PyUnicode_FromFormat("item %zd %R: %s", item.index, path.get(), reason.c_str())
                       : PyUnicode_FromFormat("item %zd: %s", item.index, reason.c_str()));
    return makeCause(PyExc_RuntimeError, std::move(text));
}

// Sets LookupError `message`, chained to the cause of `failure`.
void raiseItemFailure(const char* message, const std::exception_ptr& failure,
                      const ItemInFailure& item) noexcept {
    // A Python error left by the failed operation is replaced, as before.
    PyErr_Clear();
    OwnedRef cause;
    try {
        cause = itemFailureCause(item, failureReason(failure));
    } catch (...) {
        // No memory for the text: the exception goes unchained.
    }
    setChainedError(PyExc_LookupError, message, std::move(cause));
}

// Runs `operation`, turning any native exception into LookupError `message`
// whose cause (a RuntimeError) names `item` and says what the
// native layer reported. RuntimeError, not OSError: the failure is the
// engine's verdict on the archive's bytes, with no system call or errno
// behind it.
template <class Operation>
PyObject* guarded(const char* message, Operation operation, const ItemInFailure& item) {
    try {
        return operation();
    } catch (...) {
        raiseItemFailure(message, std::current_exception(), item);
        return nullptr;
    }
}

// Sets ValueError "Can't open archive", chained to a RuntimeError that says
// why the archive layer could not open the bytes (no format recognised by its
// signature, the engine's refusal and its answer, ...).
void raiseOpenFailure(const std::exception_ptr& failure) noexcept {
    OwnedRef cause;
    try {
        cause = makeCause(PyExc_RuntimeError, OwnedRef(PyUnicode_FromFormat("%s", failureReason(failure).c_str())));
    } catch (...) {
        // No memory for the text: the exception goes unchained.
    }
    setChainedError(PyExc_ValueError, "Can't open archive", std::move(cause));
}

PyObject* tobrix_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        new (&asTobrix(self)->archive) std::shared_ptr<const MemArchive>();
    }
    return self;
}

void tobrix_dealloc(PyObject* self) {
    using Holder = std::shared_ptr<const MemArchive>;
    asTobrix(self)->archive.~Holder();
    Py_TYPE(self)->tp_free(self);
}

int tobrix_init(PyObject* object, PyObject* args, PyObject* /*kwargs*/) {
    TobrixObject* self = asTobrix(object);
    const char* data = nullptr;
    Py_ssize_t length = 0;
    if (!PyArg_ParseTuple(args, "y#", &data, &length)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "argument must be bytes");
        return -1;
    }
    self->archive.reset();
    try {
        std::shared_ptr<const MemArchive> archive;
        {
            // No other thread can reach the archive before it is stored. The
            // private copy is made here too: the bytes object cannot change
            // and the call's arguments keep it alive, and copying a large
            // archive under the interpreter lock would stall every thread.
            const InterpreterReleased interpreter;
            std::vector<Byte> bytes(reinterpret_cast<const Byte*>(data), reinterpret_cast<const Byte*>(data) + length);
            archive = std::make_shared<const MemArchive>(std::move(bytes));
        }
        self->archive = std::move(archive);
        return 0;
    } catch (...) {
        raiseOpenFailure(std::current_exception());
        return -1;
    }
}

// The OSError for a file that cannot be opened, as open() would raise it;
// false when `failure` is not such a refusal.
bool raiseFileError(const std::exception_ptr& failure, PyObject* path) {
    try {
        std::rethrow_exception(failure);
    } catch (const arc::BitOpenException&) {
        return false;  // the engine's, not the file's
    } catch (const arc::BitException& error) {
        PyObject* type = nullptr;
        int number = 0;
        if (error.code() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
            error.code() == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
            type = PyExc_FileNotFoundError;
            number = ENOENT;
        } else if (error.code() == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
            type = PyExc_PermissionError;
            number = EACCES;
        } else {
            return false;
        }
        const OwnedRef exception(PyObject_CallFunction(type, "isO", number, std::strerror(number), path));
        if (exception) {
            PyErr_SetObject(type, exception.get());
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The file name as the platform's file functions take it: UTF-8, which a
// name whose bytes are not cannot pass through; null with an exception set.
std::optional<std::u16string> platformPath(PyObject* path) {
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(path, &converted)) {
        return std::nullopt;
    }
    const OwnedRef encoded(converted);
    const std::string bytes(PyBytes_AS_STRING(converted), static_cast<std::size_t>(PyBytes_GET_SIZE(converted)));
    std::u16string text = platform::fromUtf8(bytes);
    if (platform::toUtf8(text) != bytes) {
        PyErr_SetString(PyExc_ValueError, "file name is not valid UTF-8");
        return std::nullopt;
    }
    return text;
}

// Tobrix.from_path(path): an object over the archive in a file, which the
// engine reads as it needs; nothing is read ahead or mapped, so a file
// that shrinks meanwhile fails the items it cut short.
PyObject* from_path(PyObject* cls, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O:from_path", &argument)) {
        return nullptr;
    }
    const OwnedRef path(PyOS_FSPath(argument));
    if (!path) {
        return nullptr;
    }
    const std::optional<std::u16string> file = platformPath(path.get());
    if (!file) {
        return nullptr;
    }
    auto* const type = reinterpret_cast<PyTypeObject*>(cls);
    const OwnedRef noArguments(PyTuple_New(0));
    OwnedRef object(noArguments ? type->tp_new(type, noArguments.get(), nullptr) : nullptr);
    if (!object) {
        return nullptr;
    }
    try {
        std::shared_ptr<const MemArchive> archive;
        {
            const InterpreterReleased interpreter;
            archive = std::make_shared<const MemArchive>(*file);
        }
        asTobrix(object.get())->archive = std::move(archive);
        return object.release();
    } catch (...) {
        if (!raiseFileError(std::current_exception(), path.get())) {
            raiseOpenFailure(std::current_exception());
        }
        return nullptr;
    }
}

PyObject* files_in_arch(PyObject* object, PyObject* /*unused*/) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    return Py_BuildValue("n", static_cast<Py_ssize_t>(snapshot.archive->count));
}

// file_size, file_path and extract: the archive check, then one index. The
// snapshot is taken first, so the index (whose __index__ may run any code)
// counts in the archive the call was made on.
template <PyObject* (*Operation)(const ArchiveSnapshot*, Py_ssize_t)>
PyObject* indexedMethod(PyObject* object, PyObject* args) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "n", &index)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "argument must be int");
        return nullptr;
    }
    return Operation(&snapshot, index);
}

PyMethodDef tobrixMethods[] = {
    {"files_in_arch", files_in_arch, METH_NOARGS, "Return number of files in archive"},
    {"file_size", indexedMethod<item_size>, METH_VARARGS, "Return item size by number"},
    {"file_path", indexedMethod<item_path>, METH_VARARGS, "Return item path by number"},
    {"extract", indexedMethod<item_data>, METH_VARARGS, "Extract item data by number"},
    {"extract_all", extract_all, METH_NOARGS, "Extract all items and make report"},
    {"info", indexedMethod<item_info>, METH_VARARGS, "Return an item's details by number, as an ItemInfo"},
    {"from_path", from_path, METH_VARARGS | METH_CLASS, "Open the archive in a file, read as needed"},
    {"extract_to", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(extract_to)), METH_VARARGS | METH_KEYWORDS,
     "Write the items (all, or those numbered) as files under a folder, safely; return (ok, report)"},
    {"_write_item", write_item, METH_VARARGS, "Hand an item's data, a chunk at a time, to write(bytes)"},
    {"open", open_item, METH_VARARGS, "Open an item by number as a readable binary stream, decoded as it is read"},
    {"_item_chunks", item_chunks, METH_VARARGS, "The decoded data of an item, read with readinto"},
    {nullptr, nullptr, 0, nullptr},
};

// The read-only property `format`: the lower-case name of the format the
// archive was recognised as.
PyObject* format_name(PyObject* object, void* /*closure*/) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    const std::string_view name = arc::formatName(snapshot.archive->info.detectedFormat().id());
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyGetSetDef tobrixProperties[] = {
    {"format", format_name, nullptr, "Lower-case name of the archive's format", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeTobrixType() {
    PyTypeObject type = staticType("tobrix.Tobrix", sizeof(TobrixObject));
    type.tp_new = tobrix_new;
    type.tp_init = tobrix_init;
    type.tp_dealloc = tobrix_dealloc;
    type.tp_iter = make_iterator;
    type.tp_methods = tobrixMethods;
    type.tp_getset = tobrixProperties;
    return type;
}

}  // namespace

PyTypeObject TobrixType = makeTobrixType();

bool itemIndexUsable(const ArchiveSnapshot* self, Py_ssize_t index) {
    if (static_cast<std::uint64_t>(index) >= self->archive->count) {
        PyErr_SetString(PyExc_IndexError, "Index of archive item is out of bounds");
    }
    return PyErr_Occurred() == nullptr;
}

void raiseItemFailureOf(const char* message, const std::exception_ptr& failure, const ArchiveSnapshot* self,
                        Py_ssize_t index) noexcept {
    raiseItemFailure(message, failure, ItemInFailure{self, index});
}

ComPtr<BytesOutStream> newItemOutput(const MemArchive& archive, const arc::BitArchiveItem& item,
                                     InterruptWatch* sharedInterrupts) {
    const std::uint64_t reservation = plausibleItemSize(item.size(), archive.info.archiveSize());
    if (item.size() > reservation && !couldAllocate(item.size())) {
        throw std::length_error("its declared size of " + std::to_string(item.size()) + " bytes cannot be set aside");
    }
    return ComPtr<BytesOutStream>(sharedInterrupts != nullptr ? new BytesOutStream(reservation, *sharedInterrupts)
                                                              : new BytesOutStream(reservation));
}

bool requireArchive(const ArchiveSnapshot& snapshot) {
    if (!snapshot.archive) {
        PyErr_SetString(PyExc_AttributeError, "Archive isn't initialized");
        return false;
    }
    return true;
}

PyObject* item_path(const ArchiveSnapshot* self, Py_ssize_t index) {
    if (!itemIndexUsable(self, index)) {
        return nullptr;
    }
    return guarded("Can't get item's filename", [&] {
        return textFromUtf16(self->archive->items[static_cast<std::size_t>(index)].path());
    }, ItemInFailure{nullptr, index});
}

PyObject* item_size(const ArchiveSnapshot* self, Py_ssize_t index) {
    if (!itemIndexUsable(self, index)) {
        return nullptr;
    }
    return guarded("Can't get item's size", [&] {
        const std::uint64_t size = self->archive->items[static_cast<std::size_t>(index)].size();
        return Py_BuildValue("n", static_cast<Py_ssize_t>(size));
    }, ItemInFailure{self, index});
}

PyObject* item_data(const ArchiveSnapshot* self, Py_ssize_t index) {
    bool interrupted = false;
    return item_data_or_interrupt(self, index, interrupted);
}

PyObject* item_data_or_interrupt(const ArchiveSnapshot* self, Py_ssize_t index, bool& interrupted) {
    interrupted = false;
    if (!itemIndexUsable(self, index)) {
        return nullptr;
    }
    return guarded("Can't decompress archive item", [&]() -> PyObject* {
        const MemArchive& archive = *self->archive;
        const arc::BitArchiveItem& item = archive.items[static_cast<std::size_t>(index)];
        if (item.isDir()) {
            Py_RETURN_NONE;
        }
        const ComPtr<BytesOutStream> data = newItemOutput(archive, item, nullptr);
        try {
            const ArchiveTurn turn(archive.engineLock());
            g_extractor->extract(archive.info, *data.get(), item.index());
        } catch (...) {
            // A signal handler's exception (KeyboardInterrupt) ends the call
            // as it is, not as a failure of the item.
            if (data->restoreInterrupt()) {
                interrupted = true;
                return nullptr;
            }
            throw;
        }
        return data->takeBytes();
    }, ItemInFailure{self, index});
}

}  // namespace tobrix
