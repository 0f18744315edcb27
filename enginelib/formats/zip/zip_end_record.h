// The end of a zip: its end-of-central-directory record, found from the
// stream's end, which is how a zip is found whatever was put before it.
// The directory reader, the empty-archive check and format detection all
// look for it the same way, here.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"

namespace enginelib::zipfields {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;

// The last bytes of a stream: enough for an end record with the longest
// comment and a zip64 locator just before it.
struct ZipTail {
    std::vector<Byte> bytes;
    // Where the tail starts in the stream.
    UInt64 start = 0;
};

// Reads the tail of the stream (all of it when it is shorter). S_OK, or
// the stream's failure.
HRESULT readZipTail(BoundedReader& reader, ZipTail& tail);

// An end record starts at `at` in the tail and its comment ends the stream.
bool closesStream(const ZipTail& tail, std::size_t at);

// Where the archive's end record starts in the tail: the last end-record
// signature, when its comment ends the stream. A later signature (one
// inside a comment) is not passed over: a reader that took it would list
// other members than the archive's directory.
std::optional<std::size_t> findEndRecord(const ZipTail& tail);

}  // namespace enginelib::zipfields
