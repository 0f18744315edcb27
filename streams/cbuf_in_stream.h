// A seekable engine input stream over bytes owned by the caller.
#pragma once

#include <cstddef>

#include "engine/interfaces.h"
#include "streams/cmy_unknown_imp.h"

class CBufInStream final : public IInStream, public IInStreamMemory, public CMyUnknownImp {
public:
    CBufInStream() = default;

    // Points the stream at `size` bytes from `data` (not copied; they must
    // outlive every reference) and rewinds it.
    void init(const Byte* data, std::size_t size);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Never fails: reads at or past the end deliver nothing.
    HRESULT Read(void* data, UInt32 size, UInt32* processedSize) override;
    // Positions past the end are allowed; negative ones are refused.
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override;
    // The caller's bytes themselves.
    HRESULT GetMemory(const Byte** data, UInt64* size) override;

private:
    ~CBufInStream() = default;

    const Byte* m_data = nullptr;
    UInt64 m_position = 0;
    std::size_t m_size = 0;
};
