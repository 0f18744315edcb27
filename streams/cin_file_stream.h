// A file on disk presented to the engine as a seekable input stream that
// also reports the file's size and properties.
#pragma once

#include <string>

#include "engine/interfaces.h"
#include "platform/file_io.h"
#include "streams/cmy_unknown_imp.h"

// A read-only Windows file handle, closed when the object goes away.
class CInFileHandle {
public:
    CInFileHandle() = default;
    CInFileHandle(const CInFileHandle&) = delete;
    CInFileHandle& operator=(const CInFileHandle&) = delete;
    ~CInFileHandle();

    // Closes any open file first; the path is passed on unchanged.
    bool open(const std::u16string& path);
    bool close();
    // One read of at most 4 MiB.
    bool readChunk(void* data, UInt32 size, UInt32& processedSize);
    // On failure `newPosition` holds the unchanged current position (0 when
    // that cannot be read) and the last error is the seek's.
    bool seek(Int64 offset, UInt32 seekOrigin, UInt64& newPosition);
    bool length(UInt64& size);
    bool information(BY_HANDLE_FILE_INFORMATION& info);

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

class CInFileStream : public IInStream,
                      public IStreamGetSize,
                      public IStreamGetProps,
                      public IStreamGetProps2,
                      public CMyUnknownImp {
public:
    CInFileStream() = default;

    // Opens the file for reading; on failure the last error tells why.
    bool open(const std::u16string& path);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Read(void* data, UInt32 size, UInt32* processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override;

protected:
    // Goes away through its last Release, which closes the file.
    virtual ~CInFileStream();

public:
    HRESULT GetSize(UInt64* size) override;
    HRESULT GetProps(UInt64* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, UInt32* attrib) override;
    HRESULT GetProps2(FileStreamProps* props) override;

private:
    CInFileHandle m_file;
};

// The calling thread's last error as a status: E_FAIL when there is none.
HRESULT lastErrorStatus();
