/*
 * Runs one Extract call over the requested indices in the order given, taking each item through
 * GetStream, PrepareOperation, its data and SetOperationResult. Two kinds of trouble are kept
 * apart: a result code is reported for the item and the run goes on, while an HRESULT other than
 * S_OK ends the run. beginRun resets the per-call state, and endRun decides whether m_decoder
 * survives into the next call.
 */
#include "enginelib/core/extraction.h"

#include "enginelib/core/output_writes.h"

namespace enginelib {

ExtractionSession::ExtractionSession(const FormatReader& reader, IInStream& input)
    : m_reader(reader), m_input(input), m_items(reader.items()) {}

HRESULT ExtractionSession::run(const std::vector<UInt32>& indices, IArchiveExtractCallback& callback, bool testMode) {
    beginRun(callback, testMode);
    HRESULT status = S_OK;
    try {
        for (const UInt32 index : indices) {
            if ((status = extractItem(index)) != S_OK) {
                break;
            }
        }
    } catch (...) {
        endRun(E_FAIL);  // a call cut short keeps no decoder
        throw;
    }
    endRun(status);
    return status;
}

void ExtractionSession::beginRun(IArchiveExtractCallback& callback, bool testMode) {
    m_callback = &callback;
    m_askMode = testMode ? engine::kTest : engine::kExtract;
    m_password = PasswordRequest(&callback);
    m_allItemsOk = true;
}

void ExtractionSession::endRun(HRESULT status) {
    const bool clean = status == S_OK && m_allItemsOk && !m_password.asked();
    // reusable() is asked once per call, at its end (see format_reader.h).
    if (m_decoder && !(clean && m_decoder->reusable())) {
        m_decoder.reset();
    }
    m_callback = nullptr;
}

HRESULT ExtractionSession::extractItem(UInt32 index) {
    const Item& item = m_items[index];
    ComPtr<ISequentialOutStream> out;
    HRESULT status = m_callback->GetStream(index, out.put(), m_askMode);
    if (status != S_OK) {
        return status;
    }
    status = m_callback->PrepareOperation(m_askMode);
    if (status != S_OK) {
        return status;
    }
    // A folder the listing could not read whole (a filesystem's damaged
    // directory) reports it, so what it held is not lost in silence.
    Int32 result = item.isDir ? item.failure.value_or(engine::kOK) : engine::kOK;
    if (!item.isDir) {
        if (item.encrypted && (status = m_password.obtain()) != S_OK) {
            return status;
        }
        // An item may borrow its data from another: if item 7 has dataFrom 3, the failure, link
        // target and bytes are those of item 3, while the callback still sees index 7.
        const UInt32 source = item.dataFrom.value_or(index);
        HRESULT failure = S_OK;
        if (item.linkUnresolved) {
            result = engine::kUnavailable;  // the link's data is not in the archive
        } else if (const std::optional<Int32> listedFailure = m_items[source].failure) {
            result = *listedFailure;
        } else if (const std::optional<std::string>& target = m_items[source].linkTarget) {
            // A symbolic link's data is its target.
            if (out && !target->empty() && (failure = writeAll(*out.get(), target->data(), target->size())) != S_OK) {
                // This result is never reported, as the failure beside it returns first.
                result = engine::kDataError;
            }
        } else {
            result = decodeData(source, out.get(), failure);
        }
        if (failure != S_OK) {
            return failure;
        }
        // A decoder may ask for the password itself, even for an item not marked encrypted. If
        // that request failed, its status ends the run in place of an item result.
        if (m_password.asked() && m_password.status() != S_OK) {
            return m_password.status();
        }
    }
    // Gives up this reference to the stream before the callback hears the result.
    out.reset();
    m_allItemsOk = m_allItemsOk && result == engine::kOK;
    return m_callback->SetOperationResult(result);
}

Int32 ExtractionSession::decodeData(UInt32 index, ISequentialOutStream* out, HRESULT& failure) {
    // Created on first need, so a run of folders and links alone builds no decoder.
    if (!m_decoder) {
        m_decoder = m_reader.newDecoder(m_input);
    }
    const ItemOutcome outcome = m_decoder->decode(index, out, m_password);
    failure = outcome.failure();
    return outcome.result();
}

}  // namespace enginelib
