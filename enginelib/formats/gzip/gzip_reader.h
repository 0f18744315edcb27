// The gzip class's own reader: it lists the stream's one item from its
// first member's header and decodes it (inflater.h), member after member,
// checking each member's CRC-32 and length, which libarchive's gzip filter
// does not (a damaged member came back as other bytes reported whole).
//
// Its decoder's results: kOK for data whose every member decoded and
// matched its trailer, kCRCError for a trailer that does not match its
// member's data, kDataError for damaged data or a stream that ends inside
// a member. Memory stays bounded whatever the size of the data. Throws
// std::bad_alloc when memory runs out.
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"

namespace enginelib {

std::unique_ptr<FormatReader> makeGzipReader();

}  // namespace enginelib
