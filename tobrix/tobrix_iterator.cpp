// TobrixIterator: walks an archive's items, one (path, size, data) per step.
#include "tobrix/tobrix_iterator.h"

#include "tobrix/owned_ref.h"

namespace tobrix {

namespace {

struct TobrixIteratorObject {
    PyObject_HEAD
    TobrixObject* archive;  // owned reference; null only if never linked
    Py_ssize_t index;       // next item to yield
};

TobrixIteratorObject* asIterator(PyObject* object) { return reinterpret_cast<TobrixIteratorObject*>(object); }

void iterator_dealloc(PyObject* object) {
    Py_XDECREF(reinterpret_cast<PyObject*>(asIterator(object)->archive));
    Py_TYPE(object)->tp_free(object);
}

PyObject* iterator_next(PyObject* object) {
    TobrixIteratorObject* self = asIterator(object);
    if (self->archive == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Iterator isn't linked to archive");
        return nullptr;
    }
    // The archive is taken afresh at every step: a re-initialised archive
    // goes on from the same position.
    const ArchiveSnapshot snapshot(self->archive);
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    if (static_cast<std::size_t>(self->index) >= snapshot.archive->count) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    // No clearing in between: after a failure the later operations see the
    // pending exception and return null at once.
    const OwnedRef path(item_path(&snapshot, self->index));
    const OwnedRef size(item_size(&snapshot, self->index));
    const OwnedRef data(item_data(&snapshot, self->index));
    ++self->index;
    if (!path || !size || !data) {
        return nullptr;
    }
    return PyTuple_Pack(3, path.get(), size.get(), data.get());
}

PyTypeObject makeIteratorType() {
    PyTypeObject type = staticType("tobrix.TobrixIterator", sizeof(TobrixIteratorObject));
    type.tp_dealloc = iterator_dealloc;
    type.tp_iternext = iterator_next;
    return type;
}

}  // namespace

PyTypeObject TobrixIteratorType = makeIteratorType();

PyObject* make_iterator(PyObject* archive) {
    TobrixIteratorObject* iterator = PyObject_New(TobrixIteratorObject, &TobrixIteratorType);
    if (iterator == nullptr) {
        return nullptr;
    }
    Py_INCREF(archive);
    iterator->archive = reinterpret_cast<TobrixObject*>(archive);
    iterator->index = 0;
    return reinterpret_cast<PyObject*>(iterator);
}

}  // namespace tobrix
