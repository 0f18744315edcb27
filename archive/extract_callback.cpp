/*
 * Answers the engine's calls during extraction and turns exceptions from user handlers and stream
 * preparation into status codes. For an item, GetStream clears the output pointer and lets the
 * derived class's prepareStream choose a destination, with itemName and receivesData to help it.
 * The result reported afterwards goes through recordOperationResult, which feeds the error count
 * and message that a derived class can turn into its own answer. Total, progress and ratio calls
 * are passed to handlers looked up at each call.
 */
#include "archive/extract_callback.h"

#include <new>

#include "archive/bit_input_archive.h"
#include "engine/properties.h"
#include "platform/bstr.h"

namespace arc {

namespace {

// A slot supplied by the user may throw; the engine must only see a status.
template <class Call>
HRESULT callSlot(Call&& call) {
    try {
        call();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

const char16_t* operationResultMessage(Int32 result) {
    switch (result) {
        case engine::kUnsupportedMethod:
            return u"Unsupported Method";
        case engine::kDataError:
            return u"Data Error";
        case engine::kCRCError:
            return u"CRC Failed";
        default:
            return u"Unknown Error";
    }
}

// The name under which an item without a stored path is collected.
constexpr const char16_t* kContentName = u"[Content]";

}  // namespace

ExtractCallback::ExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive)
    : Callback(handler), m_inputArchive(inputArchive) {}

HRESULT ExtractCallback::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    // IUnknown is reachable through several bases; going by way of IArchiveExtractCallback avoids
    // an ambiguous conversion and gives the same identity pointer each time.
    if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback) {
        *out = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICompressProgressInfo) {
        *out = static_cast<ICompressProgressInfo*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The caller receives its own reference and must Release it.
    addCallbackReference();
    return S_OK;
}

ULONG ExtractCallback::AddRef() { return addCallbackReference(); }

ULONG ExtractCallback::Release() { return releaseCallbackReference(); }

HRESULT ExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    if (outStream == nullptr) {
        return E_INVALIDARG;
    }
    *outStream = nullptr;
    try {
        // A prepareStream that returns S_OK without setting the pointer leaves it null, as
        // BufferExtractCallback does for folders.
        return prepareStream(index, outStream, askExtractMode);
    } catch (...) {
        // Any exception is reported as lack of memory, whatever its cause, since none may pass
        // into the engine.
        return E_OUTOFMEMORY;
    }
}

std::optional<std::u16string> ExtractCallback::itemName(UInt32 index) const {
    const BitPropVariant path = m_inputArchive.itemProperty(index, kpidPath);
    if (path.isEmpty()) {
        return std::u16string(kContentName);
    }
    if (path.isString()) {
        return path.getString();
    }
    return std::nullopt;
}

bool ExtractCallback::receivesData(UInt32 index, Int32 askExtractMode) const {
    return askExtractMode == engine::kExtract && !m_inputArchive.itemIsFolder(index);
}

HRESULT ExtractCallback::SetTotal(UInt64 total) {
    return callSlot([&] {
        if (const TotalCallback handler = m_handler.totalHandler()) {
            handler(total);
        }
    });
}

HRESULT ExtractCallback::SetCompleted(const UInt64* completeValue) {
    return callSlot([&] {
        const ProgressCallback handler = m_handler.progressHandler();
        // A null value is skipped and still answered with S_OK.
        if (handler && completeValue != nullptr) {
            handler(*completeValue);
        }
    });
}

HRESULT ExtractCallback::PrepareOperation(Int32 /*askExtractMode*/) { return S_OK; }

HRESULT ExtractCallback::SetRatioInfo(const UInt64* inSize, const UInt64* outSize) {
    return callSlot([&] {
        const RatioCallback handler = m_handler.ratioHandler();
        // Both sizes are needed; with either one null the handler is not called and the answer is
        // still S_OK.
        if (handler && inSize != nullptr && outSize != nullptr) {
            handler(*inSize, *outSize);
        }
    });
}

void ExtractCallback::recordOperationResult(Int32 operationResult) {
    if (operationResult == engine::kOK) {
        return;
    }
    ++m_errorCount;
    try {
        // The last failure wins: a data error followed by a CRC error leaves "CRC Failed", with
        // m_errorCount at 2.
        m_errorMessage = operationResultMessage(operationResult);
    } catch (...) {
        // The failure still counts; only its text is lost.
    }
}

HRESULT ExtractCallback::CryptoGetTextPassword(BSTR* password) {
    return answerPasswordRequest(password, E_FAIL);
}

}  // namespace arc
