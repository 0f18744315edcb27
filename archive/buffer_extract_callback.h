// An extract callback that collects each item's bytes in a map keyed by the
// item's path.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "archive/extract_callback.h"
#include "engine/com_ptr.h"
#include "streams/cbuf_out_stream.h"

namespace arc {

// Ordered by plain comparison of UTF-16 code units.
using BufferMap = std::map<std::u16string, std::vector<Byte>>;

class BufferExtractCallback final : public ExtractCallback {
public:
    // `buffersMap` belongs to the caller and must outlive the callback.
    BufferExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive,
                          BufferMap& buffersMap);

    HRESULT SetOperationResult(Int32 operationResult) override;

private:
    ~BufferExtractCallback() override = default;

    HRESULT prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) override;

    BufferMap& m_buffersMap;
    ComPtr<CBufOutStream> m_outMemStream;
};

}  // namespace arc
