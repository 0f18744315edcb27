// Recognises a cabinet that does not begin the stream (a self-extractor's
// program or other data before it), as cabextract finds one: an "MSCF"
// whose header is plausible. Format detection asks this when no signature
// matched at the start.
#pragma once

#include "enginelib/core/bounded_reader.h"

namespace enginelib::cab {

// A plausible cabinet header lies somewhere in the stream: version 1, a
// cabinet size within the stream, a file table inside the cabinet with
// room for at least one folder before it and its files in it. One pass
// over the stream; the reader (libmspack's search) decides what it reads.
bool hasCabinetInside(BoundedReader& reader);

}  // namespace enginelib::cab
