/*
 * Extracts a single item straight into the caller's stream, giving the engine that stream for the
 * chosen index only and failing the extraction once an error has been counted.
 */
#include "archive/stream_extract_callback.h"

#include "archive/bit_input_archive.h"
#include "engine/properties.h"

namespace arc {

StreamExtractCallback::StreamExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive,
                                             ISequentialOutStream& target, std::uint32_t index)
    : ExtractCallback(handler, inputArchive), m_target(target), m_index(index) {}

// The temporary ComPtr adds a reference and detach leaves it with the engine, so the engine's
// Release does not use up the caller's own.
HRESULT StreamExtractCallback::prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    // An item whose path is neither missing nor text is refused, whatever
    // the destination.
    if (!itemName(index)) {
        return E_FAIL;
    }
    if (index != m_index || !receivesData(index, askExtractMode)) {
        return S_OK;
    }
    *outStream = ComPtr<ISequentialOutStream>(&m_target).detach();
    m_streamHandedOut = true;
    return S_OK;
}

HRESULT StreamExtractCallback::SetOperationResult(Int32 operationResult) {
    recordOperationResult(operationResult);
    // Read after recording, so that this item's result can count.
    return m_errorCount != 0 ? E_FAIL : S_OK;
}

}  // namespace arc
