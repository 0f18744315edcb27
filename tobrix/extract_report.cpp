// extract_all(): every item's path, size and data, with a plain-text report
// that says per item whether it could be decompressed and whether its data
// matches the declared size.
#include <string>

#include "platform/utf.h"
#include "tobrix/owned_ref.h"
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
OwnedRef valueOrNull(PyObject* (*operation)(const ArchiveSnapshot*, Py_ssize_t), const ArchiveSnapshot* snapshot,
                     Py_ssize_t index) {
    OwnedRef value(operation(snapshot, index));
    PyErr_Clear();
    return value;
}

// What extract_all builds as it goes: the (path, size, data) of every item
// read whole, the report, and whether every item was read whole.
struct Extraction {
    const OwnedRef items{PyList_New(0)};
    std::u16string report;
    bool complete = true;
};

// Adds an item's report line and, when it was read whole, its entry. False,
// with the exception set, when the entry could not be stored.
bool addItem(Extraction& extraction, const arc::BitArchiveItem& record, const OwnedRef& path, const OwnedRef& size,
             const OwnedRef& data) {
    extraction.report += report_line(record, path.get(), size.get(), data.get());
    extraction.report += u'\n';
    if (!path || !size || !data) {
        extraction.complete = false;
        return true;
    }
    const OwnedRef entry(PyTuple_Pack(3, path.get(), size.get(), data.get()));
    return entry && PyList_Append(extraction.items.get(), entry.get()) == 0;
}

// Reads item `index` into `extraction`; a failed item is reported, not
// raised. False, with the exception set, when the call must end: a signal
// handler raised (its exception stays), or the entry could not be stored.
bool readItem(const ArchiveSnapshot& snapshot, Py_ssize_t index, Extraction& extraction) {
    const OwnedRef path = valueOrNull(item_path, &snapshot, index);
    const OwnedRef size = valueOrNull(item_size, &snapshot, index);
    bool interrupted = false;
    const OwnedRef data(item_data_or_interrupt(&snapshot, index, interrupted));
    if (!interrupted) {
        PyErr_Clear();
    }
    return !interrupted &&
           addItem(extraction, snapshot.archive->items[static_cast<std::size_t>(index)], path, size, data);
}

bool readEveryItem(const ArchiveSnapshot& snapshot, Extraction& extraction) {
    const auto count = static_cast<Py_ssize_t>(snapshot.archive->count);
    for (Py_ssize_t index = 0; index < count; ++index) {
        // Ctrl-C between items, as within one (see item_data_or_interrupt).
        if (PyErr_CheckSignals() != 0 || !readItem(snapshot, index, extraction)) {
            return false;
        }
    }
    return true;
}

// The (complete, report, items) that extract_all returns; null with the
// exception set.
PyObject* resultOf(const Extraction& extraction) {
    const OwnedRef text(textFromUtf16(extraction.report));
    if (!text) {
        return nullptr;
    }
    return Py_BuildValue("(OOO)", extraction.complete ? Py_True : Py_False, text.get(), extraction.items.get());
}

}  // namespace

PyObject* extract_all(PyObject* object, PyObject* /*unused*/) {
    // Every item comes from the archive the call started with, whatever the
    // code that runs while the result is built does to the object.
    const ArchiveSnapshot snapshot(reinterpret_cast<TobrixObject*>(object));
    Extraction extraction;
    if (!requireArchive(snapshot) || !extraction.items || !readEveryItem(snapshot, extraction)) {
        return nullptr;
    }
    return resultOf(extraction);
}

}  // namespace tobrix
