// Tobrix.extract_to: items written to files under a folder. The decoding
// streams each item to its file from here; the folder's rules (which names,
// links and kinds of file may be written, and how) are plain Python, in the
// module tobrin_extract installed beside this one.
#include <exception>

#include "engine/com_ptr.h"
#include "tobrix/bootstrap.h"
#include "tobrix/interpreter_lock.h"
#include "tobrix/owned_ref.h"
#include "tobrix/tobrix_object.h"
#include "tobrix/writer_out_stream.h"

namespace tobrix {

namespace {

TobrixObject* asTobrix(PyObject* object) { return reinterpret_cast<TobrixObject*>(object); }

}  // namespace

PyObject* write_item(PyObject* object, PyObject* args) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    PyObject* write = nullptr;
    if (!PyArg_ParseTuple(args, "nO:_write_item", &index, &write) || !itemIndexUsable(&snapshot, index)) {
        return nullptr;
    }
    const MemArchive& archive = *snapshot.archive;
    const ComPtr<WriterOutStream> out(new WriterOutStream(write));
    try {
        const arc::BitArchiveItem& item = archive.items[static_cast<std::size_t>(index)];
        if (!item.isDir()) {
            const ArchiveTurn turn(archive.engineLock());
            g_extractor->extract(archive.info, *out.get(), item.index());
        }
    } catch (...) {
        // The callable's own exception (a full disk, Ctrl-C) goes out as it
        // is; anything else is the item's failure.
        if (!out->restoreFailure()) {
            raiseItemFailureOf("Can't decompress archive item", std::current_exception(), &snapshot, index);
        }
        return nullptr;
    }
    if (out->restoreFailure()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* extract_to(PyObject* object, PyObject* args, PyObject* kwargs) {
    const ArchiveSnapshot snapshot(asTobrix(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    static const char* keywords[] = {"directory", "indices", "progress", nullptr};
    PyObject* directory = nullptr;
    PyObject* indices = Py_None;
    PyObject* progress = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$O:extract_to", const_cast<char**>(keywords), &directory,
                                     &indices, &progress)) {
        return nullptr;
    }
    const OwnedRef rules(PyImport_ImportModule("tobrin_extract"));
    if (!rules) {
        return nullptr;
    }
    return PyObject_CallMethod(rules.get(), "extract_to", "OOOO", object, directory, indices, progress);
}

}  // namespace tobrix
