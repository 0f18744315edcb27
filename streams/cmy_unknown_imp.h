// The reference count shared by every object the system hands the engine.
#pragma once

#include "platform/win_types.h"

class CMyUnknownImp {
public:
    CMyUnknownImp() = default;
    CMyUnknownImp(const CMyUnknownImp&) = delete;
    CMyUnknownImp& operator=(const CMyUnknownImp&) = delete;

protected:
    ~CMyUnknownImp() = default;

    // Plain counters: engine objects belong to one thread.
    ULONG addReference() { return ++m_refCount; }
    // The new count; the caller deletes the object when it is 0.
    ULONG dropReference() { return --m_refCount; }

private:
    ULONG m_refCount = 0;
};
