// Feeds libarchive from the caller's IInStream: every byte the engine reads
// goes through the stream's Read and Seek, and seekable formats jump over
// what they do not need.
#pragma once

#include <archive.h>

#include <vector>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace enginelib {

class StreamSource {
public:
    explicit StreamSource(IInStream* stream);

    // Goes back to the start of the stream (and learns its size the first
    // time). Every new reader starts here.
    HRESULT rewind();

    // Gives the current reader a fresh allowance of reads, as a reader
    // opened now would have.
    void renewReadBudget();

    // Hooks this source into a reader that is not opened yet.
    void attachTo(archive* reader);

    // The first failure status that the stream gave since the last rewind
    // (or clearError).
    HRESULT streamError() const { return m_error; }
    void clearError() { m_error = S_OK; }

    IInStream* stream() const { return m_stream.get(); }
    // The stream's size, known after the first rewind.
    UInt64 size() const { return m_size; }

private:
    static la_ssize_t read(archive* reader, void* self, const void** buffer);
    static la_int64_t seek(archive* reader, void* self, la_int64_t offset, int whence);
    static la_int64_t skip(archive* reader, void* self, la_int64_t request);

    la_ssize_t readBlock(archive* reader, const void** buffer);
    la_int64_t seekTo(archive* reader, la_int64_t offset, int whence);
    la_int64_t skipAhead(archive* reader, la_int64_t request);
    void fail(archive* reader, HRESULT status);

    ComPtr<IInStream> m_stream;
    std::vector<unsigned char> m_buffer;
    UInt64 m_size = 0;
    UInt64 m_position = 0;
    bool m_sizeKnown = false;
    // Bytes this reader may still read (see kRereadFactor).
    UInt64 m_readBudget = 0;
    HRESULT m_error = S_OK;
};

}  // namespace enginelib
