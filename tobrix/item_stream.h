// Tobrix.open(index): an item as a readable stream, decoded a chunk at a
// time on a thread of its own over its own opening of the archive, so that
// several streams (and the object's other calls) go on side by side. The
// stream's Python face (io.BufferedReader over a raw reader) is plain
// Python, in the module tobrin_stream installed beside this one.
#pragma once

#include "tobrix/python.h"

namespace tobrix {

// The type of the chunk source behind a stream; readied at import, not a
// module attribute.
extern PyTypeObject ItemChunksType;

// _item_chunks(index): the chunk source of one item, decoding from now on.
PyObject* item_chunks(PyObject* self, PyObject* args);
// open(index): the stream, made by tobrin_stream.open_item.
PyObject* open_item(PyObject* self, PyObject* args);

}  // namespace tobrix
