// Extraction from one opened archive: the engine's side of the callback
// protocol (GetStream, PrepareOperation, SetOperationResult), the password
// asked before an encrypted item, folders, links and items the listing
// already marks as failing. Plain data is the format reader's to decode.
//
// The session keeps the reader's decoder between Extract calls when the
// last call ended cleanly, so that items asked for one call at a time in
// ascending order are reached without reading the archive again from its
// start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "enginelib/core/format_reader.h"

namespace enginelib {

class ExtractionSession {
public:
    // `reader` (opened over `input`) outlives the session.
    ExtractionSession(const FormatReader& reader, IInStream& input);

    // One Extract call. S_OK when every item was reported; otherwise the
    // first failure status of a callback or of the input stream, which
    // ended the run there.
    HRESULT run(const std::vector<UInt32>& indices, IArchiveExtractCallback& callback, bool testMode);

private:
    void beginRun(IArchiveExtractCallback& callback, bool testMode);
    // Keeps the decoder only when nothing about it can differ from a fresh
    // one: no failure, no password.
    void endRun(HRESULT status);
    HRESULT extractItem(UInt32 index);
    // The item's result; a failure that ends the run goes to `failure`.
    Int32 decodeData(UInt32 index, ISequentialOutStream* out, HRESULT& failure);

    const FormatReader& m_reader;
    IInStream& m_input;
    const std::vector<Item>& m_items;
    std::unique_ptr<ItemDecoder> m_decoder;
    // The current call's callback and mode.
    IArchiveExtractCallback* m_callback = nullptr;
    Int32 m_askMode = 0;
    // The current call's password. It stays at one address for the
    // session's life: a decoder kept between calls may have handed it to
    // its library.
    PasswordRequest m_password{nullptr};
    // Every item of the current call came out whole.
    bool m_allItemsOk = true;
};

}  // namespace enginelib
