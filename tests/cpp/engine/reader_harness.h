// What the tests of the engine's own readers need around a FormatReader:
// the reader opened over bytes in memory, and its items decoded or
// extracted into bytes with their results.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "enginelib/core/format_reader.h"

namespace enginetest {

// A format reader opened over bytes in memory, with the stream it reads
// and the password request of its open, both of which outlive it.
struct OpenedFormatReader {
    OpenedFormatReader(std::unique_ptr<enginelib::FormatReader> made, Bytes data);
    // Over a stream the test prepared (one whose reads fail, say).
    OpenedFormatReader(std::unique_ptr<enginelib::FormatReader> made, ComPtr<MemoryInStream> input);
    OpenedFormatReader(const OpenedFormatReader&) = delete;
    OpenedFormatReader& operator=(const OpenedFormatReader&) = delete;

    const std::vector<enginelib::Item>& items() const { return reader->items(); }
    std::unique_ptr<enginelib::ItemDecoder> newDecoder() const { return reader->newDecoder(*stream.get()); }

    ComPtr<MemoryInStream> stream;
    enginelib::PasswordRequest password{nullptr};
    std::unique_ptr<enginelib::FormatReader> reader;
    HRESULT status = E_FAIL;
};

// Every index of the reader's listing, in order.
std::vector<UInt32> allIndices(const OpenedFormatReader& opened);

// One item decoded: how it ended, and what it wrote.
struct Decoded {
    enginelib::ItemOutcome outcome;
    Bytes data;
};
Decoded decode(enginelib::ItemDecoder& decoder, UInt32 index);
// By a decoder of its own.
Decoded decode(const OpenedFormatReader& opened, UInt32 index);
// Every item with data (no folder, link or item listed as failing), by one
// decoder in the listing's order; by index.
std::map<UInt32, Decoded> decodeAll(const OpenedFormatReader& opened);

// An item's path in UTF-8 ("" for none), and the items by that path.
std::string pathOf(const enginelib::Item& item);
std::map<std::string, const enginelib::Item*> itemsByPath(const OpenedFormatReader& opened);

// Items extracted as the engine's archive object extracts them (one
// extraction session, the callback's streams): data and results by index.
struct Extracted {
    std::map<UInt32, Bytes> data;
    std::map<UInt32, Int32> results;
};
Extracted extract(const OpenedFormatReader& opened, const std::vector<UInt32>& indices);

}  // namespace enginetest
