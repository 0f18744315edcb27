#include "archive/buffer_extract_callback.h"

#include "archive/bit_input_archive.h"
#include "engine/properties.h"

namespace arc {

namespace {

// The name under which an item without a stored path is collected.
constexpr const char16_t* kContentName = u"[Content]";

}  // namespace

BufferExtractCallback::BufferExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive,
                                             BufferMap& buffersMap)
    : ExtractCallback(handler, inputArchive), m_buffersMap(buffersMap) {}

HRESULT BufferExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    if (outStream == nullptr) {
        return E_INVALIDARG;
    }
    *outStream = nullptr;
    m_outMemStream.reset();
    try {
        return prepareStream(index, outStream, askExtractMode);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT BufferExtractCallback::prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    const BitPropVariant path = m_inputArchive.itemProperty(index, kpidPath);
    std::u16string name;
    if (path.isEmpty()) {
        name = kContentName;
    } else if (path.isString()) {
        name = path.getString();
    } else {
        return E_FAIL;
    }
    if (askExtractMode != engine::kExtract || m_inputArchive.itemIsFolder(index)) {
        return S_OK;
    }
    std::vector<Byte>& buffer = m_buffersMap[name];
    m_outMemStream = ComPtr<CBufOutStream>(new CBufOutStream(buffer));
    *outStream = ComPtr<ISequentialOutStream>(m_outMemStream.get()).detach();
    return S_OK;
}

HRESULT BufferExtractCallback::SetOperationResult(Int32 operationResult) {
    recordOperationResult(operationResult);
    m_outMemStream.reset();
    return m_errorCount != 0 ? E_FAIL : S_OK;
}

}  // namespace arc
