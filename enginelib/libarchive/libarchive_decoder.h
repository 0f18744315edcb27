// Decodes the items a LibarchiveReader listed: walks a libarchive reader
// over the archive and hands each item's data to its output stream.
//
// The decoder owns the reader and knows which entry comes next, so moving
// forward to a later item only skips; going back (or past a reader that
// broke) reopens the archive from the start. Items the format's direct
// reader takes never reach libarchive.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "enginelib/core/format_reader.h"
#include "enginelib/libarchive/archive_reader.h"
#include "enginelib/libarchive/data_check.h"
#include "enginelib/core/direct_reader.h"
#include "enginelib/libarchive/profiles.h"
#include "enginelib/libarchive/stream_source.h"

namespace enginelib {

class LibarchiveDecoder final : public ItemDecoder {
public:
    // `direct` (may be null) takes the items it can reach on its own; item
    // i is the reader's entry i + `firstEntry`.
    LibarchiveDecoder(const LibarchiveProfile& profile, IInStream& input, const std::vector<Item>& items,
                      std::unique_ptr<DirectReader> direct, UInt32 firstEntry = 0);

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest& password) override;

    // The engine asks this at the end of each call; a decoder kept for the
    // next call starts it as a reader opened then would: with a fresh
    // allowance of reads and of reopenings.
    bool reusable() const override;

private:
    void beginCall();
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
    // The check of the current entry's data that the format adds to
    // libarchive's (see LibarchiveProfile::dataCheck), if any.
    HRESULT statedCheck(std::unique_ptr<DataCheck>& check);
    // The result of data that ended after `written` bytes without error.
    Int32 endResult(const Item& item, UInt64 written) const;
    bool isEmptyLzmaEntry(const Item& item, UInt64 written) const;
    Int32 failureResult();

    const LibarchiveProfile& m_profile;
    StreamSource m_source;
    const std::vector<Item>& m_items;
    const std::unique_ptr<DirectReader> m_direct;
    const UInt32 m_firstEntry;
    // Offers the running call's password to the reader.
    PassphraseOffer m_passphrase;

    ArchiveHandle m_reader;
    UInt32 m_nextEntry = 0;
    // The entry whose data the reader is at (owned by the reader).
    archive_entry* m_entry = nullptr;
    bool m_readerBroken = false;
    bool m_decodeFailed = false;
    // The single stream decompressed to nothing: its one item is empty.
    bool m_emptyStream = false;
    int m_reopenings = 0;
    // The engine ended a call; the next decode begins another.
    mutable bool m_callEnded = true;
    // First failure of an output stream (or of the input, read directly);
    // it ends the call.
    HRESULT m_writeStatus = S_OK;
};

}  // namespace enginelib
