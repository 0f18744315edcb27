// The module's initialisation export: readies the two types and hands the
// module to the interpreter.
#include <utility>

#include "tobrix/bootstrap.h"
#include "tobrix/chained_error.h"
#include "tobrix/console_log.h"
#include "tobrix/item_info.h"
#include "tobrix/item_stream.h"
#include "tobrix/owned_ref.h"
#include "tobrix/tobrix_iterator.h"
#include "tobrix/tobrix_object.h"

namespace {

// The extension API version of CPython 3.8, still current on later releases.
constexpr int kApiVersion = 1013;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tobrix",
    "Example module that implements 7z archive class.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The OSError behind a failed import, as ctypes raises for a library that
// does not load: "engine file '<path>': <the loader's words>"; null when the
// loader did not fail (the engine loaded, but its factory refused).
tobrix::OwnedRef loaderFailureCause(const tobrix::LoadFailure& failure) {
    using tobrix::OwnedRef;
    if (failure.loaderError.empty()) {
        return OwnedRef();
    }
    const OwnedRef path(PyUnicode_DecodeUTF8(failure.enginePath.data(),
                                             static_cast<Py_ssize_t>(failure.enginePath.size()), "replace"));
    if (!path) {
        PyErr_Clear();
        return OwnedRef();
    }
    OwnedRef text(PyUnicode_FromFormat("engine file %R: %s", path.get(), failure.loaderError.c_str()));
    return tobrix::makeCause(PyExc_OSError, std::move(text));
}

// Adds `type` under `name`; on failure releases the reference it took.
bool addType(PyObject* module, const char* name, PyTypeObject* type) {
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) != 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace

// The interpreter looks the export up by name; older releases' headers leave
// its visibility to the build, which hides everything else.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tobrin();

PyMODINIT_FUNC PyInit_tobrin() {
    using namespace tobrix;
    if (g_extractor == nullptr) {
        // The engine did not load: no module without it.
        setChainedError(PyExc_ImportError, loadFailure().message.c_str(), loaderFailureCause(loadFailure()));
        return nullptr;
    }
    logLine(u"tobrin module: Initializing");
    if (PyType_Ready(&TobrixType) < 0 || PyType_Ready(&TobrixIteratorType) < 0 || PyType_Ready(&ItemChunksType) < 0) {
        return nullptr;
    }
    PyTypeObject* const itemInfoType = readyItemInfoType();
    if (itemInfoType == nullptr) {
        return nullptr;
    }
    OwnedRef module(PyModule_Create2(&module_definition, kApiVersion));
    if (!module || !addType(module.get(), "Tobrix", &TobrixType) ||
        !addType(module.get(), "TobrixIterator", &TobrixIteratorType) ||
        !addType(module.get(), "ItemInfo", itemInfoType)) {
        return nullptr;
    }
    logLine(u"tobrin module: pass module to python interpreter");
    return module.release();
}
