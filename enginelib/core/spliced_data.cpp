/*
 * Builds an item from splices in list order, each a prefix through writeAll and then an archive
 * range through copyRange. The first failure ends the work, and what was written before it stays
 * written.
 */
#include "enginelib/core/spliced_data.h"

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"

namespace enginelib {

UInt64 splicedSize(const std::vector<Splice>& splices) {
    UInt64 size = 0;
    for (const Splice& splice : splices) {
        size += splice.prefixSize + splice.length;
    }
    return size;
}

ItemOutcome writeSplices(IInStream& input, UInt64 inputSize, const std::vector<Splice>& splices,
                         ISequentialOutStream* out) {
    for (const Splice& splice : splices) {
        // Checked before the prefix goes out, so a bad range does not leave its own prefix behind.
        if (splice.offset > inputSize || splice.length > inputSize - splice.offset) {
            return ItemOutcome::of(engine::kDataError);
        }
        if (out != nullptr && splice.prefixSize > 0) {
            if (const HRESULT written = writeAll(*out, splice.prefix.data(), splice.prefixSize); written != S_OK) {
                return ItemOutcome::streamFailure(written);
            }
        }
        // A splice may be a prefix alone; then there is nothing to copy.
        if (splice.length > 0) {
            const ItemOutcome copied = copyRange(input, inputSize, splice.offset, splice.length, out);
            if (!copied.isOk()) {
                return copied;
            }
        }
    }
    return ItemOutcome::ok();
}

}  // namespace enginelib
