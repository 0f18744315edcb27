// What the engine's archive object asks of the reader of one format: list
// the items of an archive, then decode them. The archive object speaks the
// COM contract (properties, the extraction callback, hard and symbolic
// links, items the listing already marks as failing); a reader knows only
// its format and the library under it.
#pragma once

#include <memory>
#include <vector>

#include "engine/interfaces.h"
#include "engine/properties.h"
#include "enginelib/core/item.h"
#include "enginelib/core/password_request.h"

namespace enginelib {

// How decoding one item ended: the item's operation result, or a failure
// that ends the whole Extract call. Built only through the named
// constructors, so that every reader reports a failure the same way.
class ItemOutcome {
public:
    // The item's data came out whole and checked.
    static ItemOutcome ok() { return ItemOutcome(engine::kOK, S_OK); }
    // The item's operation result: engine::kOK, kUnsupportedMethod,
    // kDataError, kCRCError, kUnavailable, ...
    static ItemOutcome of(Int32 result) { return ItemOutcome(result, S_OK); }
    // A failure of the input stream, of the output stream or of the caller
    // (a refused password). It ends the whole Extract call, which returns
    // it; the item is not decoded.
    static ItemOutcome streamFailure(HRESULT failure) { return ItemOutcome(engine::kDataError, failure); }
    // `result`, unless `failure` (when not S_OK) ended the call first.
    static ItemOutcome of(Int32 result, HRESULT failure) {
        return failure != S_OK ? streamFailure(failure) : of(result);
    }

    Int32 result() const { return m_result; }
    HRESULT failure() const { return m_failure; }
    bool isOk() const { return m_result == engine::kOK && m_failure == S_OK; }

private:
    ItemOutcome(Int32 result, HRESULT failure) : m_result(result), m_failure(failure) {}

    Int32 m_result;
    HRESULT m_failure;
};

// One walk over the items of an open archive.
class ItemDecoder {
public:
    virtual ~ItemDecoder() = default;

    // Decodes the data of item `index` into `out` (null in test mode: the
    // data is decoded and checked, then dropped). Items usually come in
    // ascending order, so a decoder goes on from where it stopped; any
    // order must still work (reach an earlier item from the start).
    // `password` belongs to the running call: obtain() it before decoding
    // anything encrypted. Folders, links and items whose listing carries a
    // failure never reach a decoder.
    virtual ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest& password) = 0;

    // False once the decoder cannot serve another call exactly as a fresh
    // one would (it broke, or holds a password); the engine then drops it.
    virtual bool reusable() const { return true; }
};

// The reader of one format.
class FormatReader {
public:
    virtual ~FormatReader() = default;

    // Reads the archive in `input` (`size` bytes, read through Read and Seek
    // only, from any position) and lists its items. S_OK: items() holds the
    // listing, in the archive's order. S_FALSE: not an archive of this
    // format, or too damaged to list anything. Any other status is a
    // failure of the stream or a refused password, returned as it is.
    // `password` may be asked when the names themselves are encrypted.
    virtual HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) = 0;

    virtual const std::vector<Item>& items() const = 0;

    // A fresh walk over the listed items, reading `input` (the stream given
    // to open, which outlives the decoder). Several decoders of one reader
    // can be alive at once (an output stream may start a nested Extract),
    // each with buffers of its own: none relies on the stream's position.
    virtual std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const = 0;
};

}  // namespace enginelib
