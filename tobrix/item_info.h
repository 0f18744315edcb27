// Tobrix.info(index): an item's details as an immutable tobrin.ItemInfo,
// from the properties the engine lists; nothing is decoded.
#pragma once

#include "tobrix/python.h"
#include "tobrix/tobrix_object.h"

namespace tobrix {

// Readies the type tobrin.ItemInfo once; null with an exception set when
// it cannot be made.
PyTypeObject* readyItemInfoType();

// A new ItemInfo, or null with IndexError for a bad index (as file_path)
// or LookupError when the engine cannot answer.
PyObject* item_info(const ArchiveSnapshot* self, Py_ssize_t index);

}  // namespace tobrix
