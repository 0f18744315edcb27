// Extraction from one opened archive: walks a reader over the archive,
// hands each requested item's data to the callback's output stream and
// reports how the item went.
//
// The session owns the reader and knows which entry comes next, so moving
// forward to a later item only skips; going back (or past a reader that
// broke) reopens the archive from the start. The reader outlives one
// Extract call when that call ended cleanly, so that items asked for one
// call at a time in ascending order are reached without reading the
// archive again from its start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "enginelib/libarchive/archive_reader.h"
#include "enginelib/libarchive/data_check.h"
#include "enginelib/libarchive/direct_reader.h"
#include "enginelib/libarchive/item_listing.h"

namespace enginelib {

class ExtractionSession {
public:
    // `direct` (may be null) takes the items it can reach on its own.
    ExtractionSession(const FormatTraits& format, StreamSource& source, const std::vector<Item>& items,
                      DirectReader* direct);

    // One Extract call. S_OK when every item was reported; otherwise the
    // first failure status of a callback or of the input stream, which
    // ended the run there.
    HRESULT run(const std::vector<UInt32>& indices, IArchiveExtractCallback& callback, bool testMode);

private:
    // Each call starts as if the archive had just been opened, except that
    // a reader left in good order goes on from where it stopped.
    void beginRun(IArchiveExtractCallback& callback, bool testMode);
    // Keeps the reader only when nothing about it can differ from a fresh
    // one that skipped to the same place: no failure, no password.
    void endRun(HRESULT status);
    HRESULT extractItem(UInt32 index);
    // The item's result through the direct reader, or nothing when it does
    // not take the item.
    std::optional<Int32> decodeDirectly(UInt32 index, ISequentialOutStream* out);
    // Reads the current entry's remaining data and drops it.
    void decodeRestOfEntry();
    // Reads headers up to `index`. False when the archive cannot get there.
    bool moveTo(UInt32 index);
    // Starts a fresh reader; a reader that broke is only replaced a few times.
    bool reopen(bool afterBreak);
    // Decodes the current entry into `out` (may be null: test only).
    Int32 copyData(const Item& item, ISequentialOutStream* out);
    Int32 writeLinkTarget(const std::string& target, ISequentialOutStream* out);
    // The check of the current entry's data that the format adds to
    // libarchive's (see FormatTraits::dataCheck), if any.
    HRESULT statedCheck(std::unique_ptr<DataCheck>& check);
    // The result of data that ended after `written` bytes without error.
    Int32 endResult(const Item& item, UInt64 written) const;
    bool isEmptyLzmaEntry(const Item& item, UInt64 written) const;
    Int32 failureResult();
    HRESULT writeAll(ISequentialOutStream& out, const void* data, std::size_t size);
    HRESULT writeZeros(ISequentialOutStream& out, UInt64 count);

    const FormatTraits& m_format;
    StreamSource& m_source;
    const std::vector<Item>& m_items;
    DirectReader* const m_direct;
    // The current call's callback and mode.
    IArchiveExtractCallback* m_callback = nullptr;
    Int32 m_askMode = 0;
    PasswordRequest m_password{nullptr};
    // Every item of the current call came out whole.
    bool m_allItemsOk = true;

    ArchiveHandle m_reader;
    UInt32 m_nextEntry = 0;
    // The entry whose data the reader is at (owned by the reader).
    archive_entry* m_entry = nullptr;
    bool m_readerBroken = false;
    bool m_decodeFailed = false;
    // The single stream decompressed to nothing: its one item is empty.
    bool m_emptyStream = false;
    int m_reopenings = 0;
    // First failure of an output stream (or of the input, read directly);
    // it ends the run.
    HRESULT m_writeStatus = S_OK;
};

}  // namespace enginelib
