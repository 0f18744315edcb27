// The engine's archive object: one archive of one format, opened over the
// caller's stream by the format's reader, which lists it into memory.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/com_ptr.h"
#include "enginelib/core/extraction.h"
#include "enginelib/core/format_reader.h"

namespace enginelib {

class InArchive final : public IInArchive {
public:
    using ReaderFactory = std::function<std::unique_ptr<FormatReader>()>;

    // Count 0: the creator takes the first reference. Each Open gets a
    // fresh reader from `createReader`.
    explicit InArchive(ReaderFactory createReader);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Open(IInStream* stream, const UInt64* maxCheckStartPosition, IArchiveOpenCallback* openCallback) override;
    HRESULT Close() override;
    HRESULT GetNumberOfItems(UInt32* numItems) override;
    HRESULT GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) override;
    HRESULT Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                    IArchiveExtractCallback* extractCallback) override;
    HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) override;

private:
    ~InArchive() = default;

    const std::vector<Item>& items() const;
    HRESULT itemProperty(const Item& item, PROPID propId, PROPVARIANT& value) const;
    HRESULT requestedIndices(const UInt32* indices, UInt32 count, std::vector<UInt32>& wanted) const;

    ULONG m_references = 0;
    const ReaderFactory m_createReader;
    // Present while an archive is open: the caller's stream and the reader
    // that listed it.
    ComPtr<IInStream> m_input;
    std::unique_ptr<FormatReader> m_reader;
    // Decodes the items for Extract and keeps its place between calls; it
    // refers to the reader, so it goes first.
    std::unique_ptr<ExtractionSession> m_session;
    // An Extract call is running (a callback may call Extract again).
    bool m_extracting = false;
};

}  // namespace enginelib
