// extract_all(): every item's path, size and data, with a plain-text report
// that says per item whether it could be decompressed and whether its data
// matches the declared size.
#include <string>

#include "platform/utf.h"
#include "tobrix/python_text.h"
#include "tobrix/tobrix_object.h"

namespace tobrix {

namespace {

constexpr char16_t kMissingPath[] = u"?????????????????????????";
constexpr char16_t kMissingSize[] = u"?????";
constexpr char16_t kColumnSeparator[] = u"\t\t";

// One report line, without its line end; any of the values may be missing.
// `record` is the item whose `path` was made from it: the line takes the
// same text from the record, with no round trip through Python's codecs.
std::u16string report_line(const arc::BitArchiveItem& record, PyObject* path, PyObject* size, PyObject* data) {
    std::u16string line;
    if (path != nullptr) {
        line += record.path();
    } else {
        line += kMissingPath;
    }
    line += kColumnSeparator;
    Py_ssize_t declared = 0;
    if (size != nullptr) {
        declared = PyLong_AsSsize_t(size);
        line += platform::fromUtf8(std::to_string(declared));
    } else {
        line += kMissingSize;
    }
    line += kColumnSeparator;
    if (data == nullptr) {
        line += u"NOT DECOMPRESSED";
    } else {
        const Py_ssize_t length = PyBytes_CheckExact(data) ? PyBytes_Size(data) : 0;
        line += length == declared ? u"OK" : u"SIZE DOESN'T CORRESPONDS TO DECLARED";
    }
    return line;
}

// Runs one item operation and forgets its failure, so the next one runs.
PyObject* valueOrNull(PyObject* (*operation)(const ArchiveSnapshot*, Py_ssize_t), const ArchiveSnapshot* snapshot,
                      Py_ssize_t index) {
    PyObject* value = operation(snapshot, index);
    PyErr_Clear();
    return value;
}

}  // namespace

PyObject* extract_all(PyObject* object, PyObject* /*unused*/) {
    // Every item comes from the archive the call started with, whatever the
    // code that runs while the result is built does to the object.
    const ArchiveSnapshot snapshot(reinterpret_cast<TobrixObject*>(object));
    if (!requireArchive(snapshot)) {
        return nullptr;
    }
    PyObject* items = PyList_New(0);
    if (items == nullptr) {
        return nullptr;
    }
    std::u16string report;
    bool complete = true;
    const auto count = static_cast<Py_ssize_t>(snapshot.archive->count);
    for (Py_ssize_t index = 0; index < count; ++index) {
        // Ctrl-C between items, as within one (see item_data_or_interrupt).
        if (PyErr_CheckSignals() != 0) {
            Py_DECREF(items);
            return nullptr;
        }
        PyObject* path = valueOrNull(item_path, &snapshot, index);
        PyObject* size = valueOrNull(item_size, &snapshot, index);
        bool interrupted = false;
        PyObject* data = item_data_or_interrupt(&snapshot, index, interrupted);
        if (interrupted) {
            Py_XDECREF(path);
            Py_XDECREF(size);
            Py_DECREF(items);
            return nullptr;
        }
        PyErr_Clear();
        if (path != nullptr && size != nullptr && data != nullptr) {
            PyObject* entry = PyTuple_Pack(3, path, size, data);
            if (entry == nullptr || PyList_Append(items, entry) != 0) {
                Py_XDECREF(entry);
                Py_DECREF(path);
                Py_DECREF(size);
                Py_DECREF(data);
                Py_DECREF(items);
                return nullptr;
            }
            Py_DECREF(entry);
        } else {
            complete = false;
        }
        report += report_line(snapshot.archive->items[static_cast<std::size_t>(index)], path, size, data);
        report += u'\n';
        Py_XDECREF(path);
        Py_XDECREF(size);
        Py_XDECREF(data);
    }
    PyObject* text = textFromUtf16(report);
    if (text == nullptr) {
        Py_DECREF(items);
        return nullptr;
    }
    PyObject* result = Py_BuildValue("(OOO)", complete ? Py_True : Py_False, text, items);
    Py_DECREF(text);
    Py_DECREF(items);
    return result;
}

}  // namespace tobrix
