// An extract callback that hands the caller's own output stream to the
// engine for one item, so the data lands where the caller wants it without
// an intermediate buffer.
#pragma once

#include <cstdint>

#include "archive/extract_callback.h"
#include "engine/com_ptr.h"

namespace arc {

class StreamExtractCallback final : public ExtractCallback {
public:
    // `target` receives the data of the item at `index`; it is referenced
    // while the engine writes.
    StreamExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive,
                          ISequentialOutStream& target, std::uint32_t index);

    HRESULT SetOperationResult(Int32 operationResult) override;

    // The engine asked for the item's stream and got it.
    bool streamHandedOut() const { return m_streamHandedOut; }

private:
    ~StreamExtractCallback() override = default;

    HRESULT prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) override;

    ISequentialOutStream& m_target;
    const std::uint32_t m_index;
    bool m_streamHandedOut = false;
};

}  // namespace arc
