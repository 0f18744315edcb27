// extract_all(): every item's path, size and data, with a plain-text report
// that says per item whether it could be decompressed and whether its data
// matches the declared size.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/com_ptr.h"
#include "platform/utf.h"
#include "tobrix/bootstrap.h"
#include "tobrix/bytes_out_stream.h"
#include "tobrix/interpreter_lock.h"
#include "tobrix/interrupt_watch.h"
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

// Items are decoded a batch at a time: the outputs of a batch are made with
// the interpreter lock held, then the engine fills them all with the lock
// let go once. Taking the lock back after every small item made threads
// that read other archives queue for it at each item.
constexpr std::uint64_t kBatchBytes = std::uint64_t{8} << 20;
constexpr std::size_t kBatchItems = 256;

// One item of a batch and how its decoding went.
struct BatchItem {
    Py_ssize_t index = 0;
    bool isFolder = false;
    // Null for a folder, and for an item that failed before decoding.
    ComPtr<BytesOutStream> output;
    bool decoded = false;
};

struct Batch {
    // One watch for the whole batch: a signal handler that raises stops it.
    // Declared first: the outputs refer to it.
    InterruptWatch interrupts;
    std::vector<BatchItem> items;
};

// Makes the outputs of the items from `first` on, as many as the batch
// holds (at least one); returns the index after the last one taken.
Py_ssize_t prepareBatch(const MemArchive& archive, Py_ssize_t first, Batch& batch) {
    const auto count = static_cast<Py_ssize_t>(archive.count);
    std::uint64_t reserved = 0;
    Py_ssize_t index = first;
    for (; index < count && batch.items.size() < kBatchItems && (index == first || reserved < kBatchBytes); ++index) {
        const arc::BitArchiveItem& record = archive.items[static_cast<std::size_t>(index)];
        BatchItem item;
        item.index = index;
        item.isFolder = record.isDir();
        if (!item.isFolder) {
            try {
                item.output = newItemOutput(archive, record, &batch.interrupts);
                reserved += plausibleItemSize(record.size(), archive.info.archiveSize());
            } catch (...) {
                // Reported as not decompressed, like any other failure.
            }
        }
        batch.items.push_back(std::move(item));
    }
    return index;
}

// Decodes the batch's items in turn, without the interpreter lock; stops
// at an item a signal handler interrupted.
void decodeBatch(const MemArchive& archive, Batch& batch) {
    const ArchiveTurn turn(archive.engineLock());
    for (BatchItem& item : batch.items) {
        if (!item.output) {
            continue;
        }
        try {
            g_extractor->extract(archive.info, *item.output.get(),
                                 archive.items[static_cast<std::size_t>(item.index)].index());
            item.decoded = true;
        } catch (...) {
            if (batch.interrupts.raised()) {
                return;
            }
        }
    }
}

// The data of a decoded item, None for a folder, null for a failed one.
OwnedRef dataOf(BatchItem& item) {
    if (item.isFolder) {
        Py_INCREF(Py_None);
        return OwnedRef(Py_None);
    }
    if (!item.decoded) {
        return OwnedRef();
    }
    OwnedRef data(item.output->takeBytes());
    PyErr_Clear();
    return data;
}

// Adds the batch's items to `extraction`. False, with the exception set,
// when the call must end: a signal handler raised (its exception is made
// current), or an entry could not be stored.
bool reportBatch(const ArchiveSnapshot& snapshot, Batch& batch, Extraction& extraction) {
    for (BatchItem& item : batch.items) {
        if (!item.decoded && item.output && batch.interrupts.raised()) {
            batch.interrupts.restoreException();
            return false;
        }
        const OwnedRef path = valueOrNull(item_path, &snapshot, item.index);
        const OwnedRef size = valueOrNull(item_size, &snapshot, item.index);
        const OwnedRef data = dataOf(item);
        if (!addItem(extraction, snapshot.archive->items[static_cast<std::size_t>(item.index)], path, size, data)) {
            return false;
        }
    }
    // A handler that raised while the last writes went through still ends
    // the call.
    return !batch.interrupts.restoreException();
}

bool readEveryItem(const ArchiveSnapshot& snapshot, Extraction& extraction) {
    const MemArchive& archive = *snapshot.archive;
    const auto count = static_cast<Py_ssize_t>(archive.count);
    for (Py_ssize_t next = 0; next < count;) {
        // Ctrl-C between batches, as within one.
        if (PyErr_CheckSignals() != 0) {
            return false;
        }
        Batch batch;
        next = prepareBatch(archive, next, batch);
        decodeBatch(archive, batch);
        if (!reportBatch(snapshot, batch, extraction)) {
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
