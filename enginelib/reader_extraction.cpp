/*
 * Runs one extraction as a loop over the requested indices: get a stream, prepare, decode, report.
 * One decoder and one password request serve the whole call. A status other than S_OK ends it at
 * once, while an item's own result code is only reported and the loop goes on.
 */
#include "enginelib/reader_extraction.h"

#include "engine/com_ptr.h"

namespace enginelib {

HRESULT extractWithReader(const FormatReader& reader, IInStream& input, const std::vector<UInt32>& indices,
                          IArchiveExtractCallback& callback, bool testMode) {
    const Int32 askMode = testMode ? engine::kTest : engine::kExtract;
    PasswordRequest password(&callback);
    const std::unique_ptr<ItemDecoder> decoder = reader.newDecoder(input);
    for (const UInt32 index : indices) {
        const Item& item = reader.items()[index];
        ComPtr<ISequentialOutStream> out;
        if (const HRESULT status = callback.GetStream(index, out.put(), askMode); status != S_OK) {
            return status;
        }
        if (const HRESULT status = callback.PrepareOperation(askMode); status != S_OK) {
            return status;
        }
        Int32 result = engine::kOK;
        if (item.failure) {
            result = *item.failure;
        } else if (!item.isDir) {
            const ItemOutcome outcome = decoder->decode(index, testMode ? nullptr : out.get(), password);
            if (outcome.failure != S_OK) {
                return outcome.failure;
            }
            result = outcome.result;
        }
        // Lets go of the stream before the result is reported, so this loop no longer holds it
        // when the callback finishes the item.
        out.reset();
        if (const HRESULT status = callback.SetOperationResult(result); status != S_OK) {
            return status;
        }
    }
    return S_OK;
}

}  // namespace enginelib
