// The Python type Tobrix: one archive held in memory.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "engine/com_ptr.h"
#include "tobrix/bytes_out_stream.h"
#include "tobrix/interrupt_watch.h"
#include "tobrix/mem_archive.h"
#include "tobrix/python.h"

namespace tobrix {

struct TobrixObject {
    PyObject_HEAD
    // Null until a constructor succeeds; replaced when it runs again. Shared
    // with the method calls under way, which keep the archive they started
    // with (see ArchiveSnapshot).
    std::shared_ptr<const MemArchive> archive;
};

// The archive one method call (or one iteration step) works on, held for the
// whole call: Python code that runs meanwhile (a collector callback, a
// __del__, an argument's __index__) may re-initialise the object, which then
// holds another archive or none, while the call goes on with this one.
struct ArchiveSnapshot {
    explicit ArchiveSnapshot(const TobrixObject* object) : archive(object->archive) {}
    explicit ArchiveSnapshot(std::shared_ptr<const MemArchive> held) : archive(std::move(held)) {}

    const std::shared_ptr<const MemArchive> archive;
};

extern PyTypeObject TobrixType;

// Item operations shared by the methods, the report and the iterator. Each
// returns a new reference, or null with a Python exception set; a pending
// exception makes them return null at once.
PyObject* item_path(const ArchiveSnapshot* self, Py_ssize_t index);
PyObject* item_size(const ArchiveSnapshot* self, Py_ssize_t index);
PyObject* item_data(const ArchiveSnapshot* self, Py_ssize_t index);
// item_data that says whether a signal handler raised during the decoding:
// the null result then carries that handler's exception.
PyObject* item_data_or_interrupt(const ArchiveSnapshot* self, Py_ssize_t index, bool& interrupted);

// The output an item's data is decoded into, made with the interpreter lock
// held; it asks `sharedInterrupts` about signals when given, else a watch
// of its own. Throws std::length_error when the item declares more bytes
// than could ever be held.
ComPtr<BytesOutStream> newItemOutput(const MemArchive& archive, const arc::BitArchiveItem& item,
                                     InterruptWatch* sharedInterrupts);

// The checks every item operation starts with: the index is one of the
// archive's and no exception is pending; false leaves an exception set.
bool itemIndexUsable(const ArchiveSnapshot* self, Py_ssize_t index);

// Sets LookupError `message`, chained to a RuntimeError that names the item
// and says what the native layer reported in `failure`.
void raiseItemFailureOf(const char* message, const std::exception_ptr& failure, const ArchiveSnapshot* self,
                        Py_ssize_t index) noexcept;

// Sets AttributeError "Archive isn't initialized" and returns false when the
// snapshot holds no archive.
bool requireArchive(const ArchiveSnapshot& snapshot);

// extract_all(): defined with the report.
PyObject* extract_all(PyObject* self, PyObject* unused);

// extract_to(directory, indices=None, *, progress=None) and the item writer
// it uses, _write_item(index, write): defined with the extraction to files.
PyObject* extract_to(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_item(PyObject* self, PyObject* args);

// The iteration slot: defined with the iterator.
PyObject* make_iterator(PyObject* self);

}  // namespace tobrix
