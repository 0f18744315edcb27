// The reusable base of the extract callbacks: progress, ratio and password
// answers. Derived classes decide where the data goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/callback.h"
#include "engine/interfaces.h"

namespace arc {

class BitInputArchive;

class ExtractCallback : public Callback,
                        public IArchiveExtractCallback,
                        public ICompressProgressInfo,
                        public ICryptoGetTextPassword {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The checks and failure answers that every destination shares; where
    // the data goes is prepareStream's choice.
    HRESULT GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) override;

    HRESULT SetTotal(UInt64 total) override;
    HRESULT SetCompleted(const UInt64* completeValue) override;
    HRESULT PrepareOperation(Int32 askExtractMode) override;

    HRESULT SetRatioInfo(const UInt64* inSize, const UInt64* outSize) override;

    // Refuses with E_FAIL when neither a password nor a provider gives one.
    HRESULT CryptoGetTextPassword(BSTR* password) override;

protected:
    ExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive);
    ~ExtractCallback() override = default;

    // Hands out (or not) the stream for the item; may throw.
    virtual HRESULT prepareStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) = 0;

    // The name the item's data is known by: its path, or "[Content]" when it
    // has none. Nothing when the path is of another kind, which the engine
    // is refused.
    std::optional<std::u16string> itemName(UInt32 index) const;
    // The engine is about to hand over the item's bytes: it extracts (does
    // not test) and the item is not a folder.
    bool receivesData(UInt32 index, Int32 askExtractMode) const;

    // Counts a failed item and keeps the text of its result as the error.
    void recordOperationResult(Int32 operationResult);

    const BitInputArchive& m_inputArchive;
    std::uint64_t m_errorCount = 0;
};

}  // namespace arc
