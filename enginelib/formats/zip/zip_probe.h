// Recognises a zip from its end, wherever the archive starts in the stream
// (a zip with data put in front of it: a script line, a self-extractor).
// Format detection asks this when no signature matched at the start.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib {

// The stream ends with a zip's end record (and its comment), and the
// central directory it describes, moved by whatever came before the
// archive, starts with an entry or is empty. Lenient on purpose: the zip
// reader (or libarchive behind it) decides what it can read.
bool isZipByEndRecord(BoundedReader& reader);

}  // namespace enginelib
