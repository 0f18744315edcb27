// The Python type Tobrix: one archive held in memory.
#pragma once

#include <memory>

#include "tobrix/mem_archive.h"
#include "tobrix/python.h"

namespace tobrix {

struct TobrixObject {
    PyObject_HEAD
    // Null until a constructor succeeds; replaced when it runs again.
    std::unique_ptr<MemArchive> archive;
};

extern PyTypeObject TobrixType;

// Item operations shared by the methods, the report and the iterator. Each
// returns a new reference, or null with a Python exception set; a pending
// exception makes them return null at once.
PyObject* item_path(TobrixObject* self, Py_ssize_t index);
PyObject* item_size(TobrixObject* self, Py_ssize_t index);
PyObject* item_data(TobrixObject* self, Py_ssize_t index);

// Sets AttributeError "Archive isn't initialized" and returns false when the
// object holds no archive.
bool requireArchive(const TobrixObject* self);

// extract_all(): defined with the report.
PyObject* extract_all(PyObject* self, PyObject* unused);

// The iteration slot: defined with the iterator.
PyObject* make_iterator(PyObject* self);

}  // namespace tobrix
