/*
 * Collects extracted items in memory: for each item the base class's GetStream calls
 * prepareStream, which opens a stream over the map entry of that name, and SetOperationResult
 * drops it again.
 */
#include "archive/buffer_extract_callback.h"

#include "archive/bit_input_archive.h"
#include "engine/properties.h"

namespace arc {

BufferExtractCallback::BufferExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive,
                                             BufferMap& buffersMap)
    : ExtractCallback(handler, inputArchive), m_buffersMap(buffersMap) {}

HRESULT BufferExtractCallback::prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    m_outMemStream.reset();
    const std::optional<std::u16string> name = itemName(index);
    if (!name) {
        return E_FAIL;
    }
    if (!receivesData(index, askExtractMode)) {
        return S_OK;
    }
    // Indexing creates the entry, so a file without bytes still appears in the map.
    std::vector<Byte>& buffer = m_buffersMap[*name];
    m_outMemStream = ComPtr<CBufOutStream>(new CBufOutStream(buffer));
    *outStream = ComPtr<ISequentialOutStream>(m_outMemStream.get()).detach();
    return S_OK;
}

HRESULT BufferExtractCallback::SetOperationResult(Int32 operationResult) {
    recordOperationResult(operationResult);
    m_outMemStream.reset();
    // The count is cumulative: after one failure, later good items return E_FAIL too.
    return m_errorCount != 0 ? E_FAIL : S_OK;
}

}  // namespace arc
