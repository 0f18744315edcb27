// An engine output stream that appends to a byte vector.
#pragma once

#include <vector>

#include "engine/interfaces.h"
#include "streams/cmy_unknown_imp.h"

namespace arc {

class CBufOutStream : public ISequentialOutStream, public CMyUnknownImp {
public:
    // `target` is not owned and must outlive the stream.
    explicit CBufOutStream(std::vector<Byte>& target) : m_target(target) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Appends; null data or a size of 0 is refused with E_FAIL.
    HRESULT Write(const void* data, UInt32 size, UInt32* processedSize) override;

    virtual ~CBufOutStream() = default;

private:
    std::vector<Byte>& m_target;
};

}  // namespace arc
