// The engine's archive object: one archive of one format, opened over the
// caller's stream and listed into memory.
#pragma once

#include <memory>
#include <vector>

#include "enginelib/extraction.h"
#include "enginelib/format_reader.h"
#include "enginelib/formats.h"
#include "enginelib/item_listing.h"
#include "enginelib/stream_source.h"

namespace enginelib {

class InArchive final : public IInArchive {
public:
    // Count 0: the creator takes the first reference.
    explicit InArchive(const FormatTraits& format);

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

    HRESULT openContainer(StreamSource& source, IArchiveOpenCallback* openCallback);
    HRESULT openSingleStream(StreamSource& source);
    HRESULT openWithReader(StreamSource& source, IArchiveOpenCallback* openCallback);
    HRESULT itemProperty(const Item& item, PROPID propId, PROPVARIANT& value) const;
    HRESULT requestedIndices(const UInt32* indices, UInt32 count, std::vector<UInt32>& wanted) const;

    ULONG m_references = 0;
    const FormatTraits& m_format;
    // Present while an archive is open; it holds the caller's stream.
    std::unique_ptr<StreamSource> m_source;
    std::vector<Item> m_items;
    // Present while an archive of a FormatKind::Reader format is open.
    std::unique_ptr<FormatReader> m_reader;
    // Present when the format can reach items directly and agrees with the
    // listing.
    std::unique_ptr<DirectReader> m_direct;
    // Reads the items for Extract and keeps its place between calls; it
    // refers to the source and the items, so it goes first.
    std::unique_ptr<ExtractionSession> m_session;
    // An Extract call is running (a callback may call Extract again).
    bool m_extracting = false;
};

}  // namespace enginelib
