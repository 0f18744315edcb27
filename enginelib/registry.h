// The formats the engine serves, each listed once with its one-byte format
// id (the class id's distinguishing byte) and the factory of its reader.
// Adding a format is adding its line to the table in registry.cpp.
#pragma once

#include <memory>
#include <vector>

#include "enginelib/core/format_reader.h"

namespace enginelib {

struct ServedFormat {
    Byte id;
    // A short lower-case name for logs and tools (the fuzzer's seed script).
    const char* name;
    std::unique_ptr<FormatReader> (*create)();
};

// The format whose class id this is, or null when the engine does not
// serve it.
const ServedFormat* formatForClassId(const GUID& classId);

// A new reader for the format of `classId`, or null when it is not served.
std::unique_ptr<FormatReader> createReader(const GUID& classId);

// A new reader for the format with this one-byte id, or null when it is
// not served.
std::unique_ptr<FormatReader> createReaderForId(Byte formatId);

// Every served format, in the registry's order.
const std::vector<ServedFormat>& servedFormats();
std::vector<Byte> servedFormatIds();

}  // namespace enginelib
