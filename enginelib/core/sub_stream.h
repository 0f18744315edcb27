// A part of another stream, [offset, offset + size), shown as a whole
// stream of its own: position 0 is `offset` of the other stream. A reader
// handed it reads an archive kept inside a larger file as if it were alone.
#pragma once

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace enginelib {

class SubStream final : public IInStream, public IInStreamMemory {
public:
    // Count 0: the creator takes the first reference.
    SubStream(IInStream& base, UInt64 offset, UInt64 size);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Read(void* data, UInt32 size, UInt32* processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override;
    // Its part of the other stream's memory, when that one shows it.
    HRESULT GetMemory(const Byte** data, UInt64* size) override;

    UInt64 size() const { return m_size; }

private:
    ~SubStream() = default;

    ULONG m_references = 0;
    const ComPtr<IInStream> m_base;
    const UInt64 m_offset;
    const UInt64 m_size;
    UInt64 m_position = 0;
};

}  // namespace enginelib
