// The engine's COM-style interfaces. Slot order is part of the contract:
// both the engine library and the archive layer are built from these
// declarations. Interfaces have no virtual destructor; objects go away
// through Release.
#pragma once

#include "engine/ids.h"
#include "engine/properties.h"
#include "platform/win_types.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, UInt32 size, UInt32* processedSize) = 0;

protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) = 0;

protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, UInt32 size, UInt32* processedSize) = 0;

protected:
    ~ISequentialOutStream() = default;
};

// An input stream whose bytes all lie in memory, which it shows as they
// are, so that a decoder reads them in place instead of through copies.
// Optional: a decoder asks for it and falls back to Read.
struct IInStreamMemory : IUnknown {
    // The stream's whole content; valid and unchanged while the stream lives.
    virtual HRESULT GetMemory(const Byte** data, UInt64* size) = 0;

protected:
    ~IInStreamMemory() = default;
};

// An output stream that lends the memory its data ends up in, so that a
// decoder writes there directly instead of handing copies over through
// Write. Optional: a decoder asks for it and falls back to Write.
struct IOutStreamWindow : IUnknown {
    // A writable window of exactly `size` bytes right after the data so
    // far; valid until the next call on the stream.
    virtual HRESULT GetWindow(UInt32 size, void** window) = 0;
    // The first `size` bytes of the last window hold data: they are
    // appended, as a Write of them would be, with the same answers.
    virtual HRESULT CommitWindow(UInt32 size) = 0;

protected:
    ~IOutStreamWindow() = default;
};

struct IStreamGetSize : IUnknown {
    virtual HRESULT GetSize(UInt64* size) = 0;

protected:
    ~IStreamGetSize() = default;
};

struct IStreamGetProps : IUnknown {
    virtual HRESULT GetProps(UInt64* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime,
                             UInt32* attrib) = 0;

protected:
    ~IStreamGetProps() = default;
};

// What IStreamGetProps2 reports of a file; the layout is fixed.
struct FileStreamProps {
    UInt64 Size;
    UInt64 VolID;
    UInt64 FileID_Low;
    UInt64 FileID_High;
    UInt32 NumLinks;
    UInt32 Attrib;
    FILETIME CTime;
    FILETIME ATime;
    FILETIME MTime;
};
static_assert(sizeof(FileStreamProps) == 64, "FileStreamProps keeps its fixed layout");

struct IStreamGetProps2 : IUnknown {
    virtual HRESULT GetProps2(FileStreamProps* props) = 0;

protected:
    ~IStreamGetProps2() = default;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(UInt64 total) = 0;
    virtual HRESULT SetCompleted(const UInt64* completeValue) = 0;

protected:
    ~IProgress() = default;
};

struct ICompressProgressInfo : IUnknown {
    virtual HRESULT SetRatioInfo(const UInt64* inSize, const UInt64* outSize) = 0;

protected:
    ~ICompressProgressInfo() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const UInt64* files, const UInt64* bytes) = 0;
    virtual HRESULT SetCompleted(const UInt64* files, const UInt64* bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveOpenVolumeCallback : IUnknown {
    virtual HRESULT GetProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(const WCHAR* name, IInStream** inStream) = 0;

protected:
    ~IArchiveOpenVolumeCallback() = default;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
    virtual HRESULT SetSubArchiveName(const WCHAR* name) = 0;

protected:
    ~IArchiveOpenSetSubArchiveName() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) = 0;
    virtual HRESULT PrepareOperation(Int32 askExtractMode) = 0;
    virtual HRESULT SetOperationResult(Int32 opRes) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const UInt64* maxCheckStartPosition,
                         IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(UInt32* numItems) = 0;
    virtual HRESULT GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                            IArchiveExtractCallback* extractCallback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;

protected:
    ~IInArchive() = default;
};

// The engine library's one entry point. On S_OK `*out` holds one reference.
using CreateObjectFunc = HRESULT (*)(const GUID* classId, const GUID* interfaceId, void** out);
constexpr const char* kCreateObjectExport = "CreateObject";
