// The gzip class's own reader: it decodes the stream's one item with zlib,
// member after member, and checks each member's CRC-32 and length, which
// libarchive's gzip filter does not (a damaged member came back as other
// bytes reported whole).
#pragma once

#include "enginelib/libarchive/direct_reader.h"

namespace enginelib {

// A reader for the one item that a gzip stream lists. Its results: kOK for
// data whose every member decoded and matched its trailer, kCRCError for a
// trailer that does not match its member's data, kDataError for damaged
// data or a stream that ends inside a member. It never declines the item.
// Memory stays bounded whatever the size of the data. Throws std::bad_alloc
// when memory runs out.
std::unique_ptr<DirectReader> makeGzipReader(IInStream& stream, UInt64 streamSize, const std::vector<Item>& items);

}  // namespace enginelib
