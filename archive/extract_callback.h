// The reusable base of the extract callbacks: progress, ratio and password
// answers. Derived classes decide where the data goes.
#pragma once

#include <cstdint>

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

    HRESULT SetTotal(UInt64 total) override;
    HRESULT SetCompleted(const UInt64* completeValue) override;
    HRESULT PrepareOperation(Int32 askExtractMode) override;

    HRESULT SetRatioInfo(const UInt64* inSize, const UInt64* outSize) override;

    // Refuses with E_FAIL when neither a password nor a provider gives one.
    HRESULT CryptoGetTextPassword(BSTR* password) override;

protected:
    ExtractCallback(const BitArchiveHandler& handler, const BitInputArchive& inputArchive);
    ~ExtractCallback() override = default;

    // Counts a failed item and keeps the text of its result as the error.
    void recordOperationResult(Int32 operationResult);

    const BitInputArchive& m_inputArchive;
    std::uint64_t m_errorCount = 0;
};

}  // namespace arc
