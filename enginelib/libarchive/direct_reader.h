// A way to one item's data that does not walk a libarchive reader over the
// items before it, for formats that record where each item lies (zip): the
// libarchive decoder hands it the items it takes.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/interfaces.h"
#include "enginelib/core/item.h"

namespace enginelib {

class DirectReader {
public:
    struct Outcome {
        // Empty: the item is not taken here and nothing was written; the
        // caller goes the general way. Otherwise the item's result.
        std::optional<Int32> result;
        // The first failure status of the input or of the output; it ends
        // the caller's run.
        HRESULT failure = S_OK;
    };

    virtual ~DirectReader() = default;

    // Decodes item `index` from `stream` into `out` (null: test only).
    // Leaves the stream's position anywhere.
    virtual Outcome decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) = 0;

    // A reader of the same items with buffers of its own, for a call made
    // while this reader is writing (from inside an output stream).
    virtual std::unique_ptr<DirectReader> independentCopy() const = 0;
};

// Builds a direct reader for the items that libarchive listed from
// `stream`, or null when the two do not agree item for item.
using DirectReaderFactory = std::unique_ptr<DirectReader> (*)(IInStream& stream, UInt64 streamSize,
                                                              const std::vector<Item>& items);

}  // namespace enginelib
