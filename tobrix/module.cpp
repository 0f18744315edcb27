// The module's initialisation export: readies the two types and hands the
// module to the interpreter.
#include "tobrix/bootstrap.h"
#include "tobrix/console_log.h"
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
        PyErr_SetString(PyExc_ImportError, loadFailure().c_str());
        return nullptr;
    }
    logLine(u"tobrin module: Initializing");
    if (PyType_Ready(&TobrixType) < 0 || PyType_Ready(&TobrixIteratorType) < 0) {
        return nullptr;
    }
    PyObject* module = PyModule_Create2(&module_definition, kApiVersion);
    if (module == nullptr) {
        return nullptr;
    }
    if (!addType(module, "Tobrix", &TobrixType) || !addType(module, "TobrixIterator", &TobrixIteratorType)) {
        Py_DECREF(module);
        return nullptr;
    }
    logLine(u"tobrin module: pass module to python interpreter");
    return module;
}
