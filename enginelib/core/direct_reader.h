// A way to one item's data straight from where the archive's own headers
// place it, without walking a reader over the items before it (zip
// members, SVR4 cpio members). The libarchive backend hands such a reader
// the items it takes; a format that lists the archive itself decodes every
// item through one.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/interfaces.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/core/item.h"

namespace enginelib {

class DirectReader {
public:
    virtual ~DirectReader() = default;

    // Decodes item `index` from `stream` into `out` (null: test only).
    // Empty when the item is not taken here and nothing was written: the
    // caller goes its general way. Leaves the stream's position anywhere.
    virtual std::optional<ItemOutcome> decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) = 0;

    // A reader of the same items with buffers of its own, for a call made
    // while this reader is writing (from inside an output stream).
    virtual std::unique_ptr<DirectReader> independentCopy() const = 0;
};

// Builds a direct reader for the items that another reader listed from
// `stream`, or null when the two do not agree item for item.
using DirectReaderFactory = std::unique_ptr<DirectReader> (*)(IInStream& stream, UInt64 streamSize,
                                                              const std::vector<Item>& items);

// A walk over items that `reader` takes, every one: for archives listed
// from the same headers it checks, so an item it does not take is damage
// (the stream changed since the listing).
std::unique_ptr<ItemDecoder> decodeEveryItemDirectly(IInStream& input, std::unique_ptr<DirectReader> reader);

}  // namespace enginelib
