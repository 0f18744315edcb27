/*
 * Clips a read to the stated size, seeks to its offset, then repeats stream reads until the
 * clipped length is filled or the stream stops. readAt builds on readSome, which wraps
 * readFromStream to remember the first real failure. Because each transfer seeks first, none
 * depends on where the previous one left the stream.
 */
#include "enginelib/core/bounded_reader.h"

#include <limits>

namespace enginelib {

HRESULT BoundedReader::readSome(UInt64 offset, void* out, std::size_t count, std::size_t& done) {
    const HRESULT status = readFromStream(offset, out, count, done);
    if (status != S_OK && status != S_FALSE && m_streamFailure == S_OK) {
        m_streamFailure = status;
    }
    return status;
}

HRESULT BoundedReader::readFromStream(UInt64 offset, void* out, std::size_t count, std::size_t& done) {
    done = 0;
    if (offset >= m_size) {
        return S_OK;
    }
    const UInt64 left = m_size - offset;
    // With a size of 100, 20 bytes wanted at 90 become 10: readSome gives S_OK with done = 10, and
    // readAt turns the shortfall into S_FALSE.
    const std::size_t wanted = left < count ? static_cast<std::size_t>(left) : count;
    // Seek takes a signed offset; a larger value would turn negative in the cast.
    if (offset > static_cast<UInt64>(std::numeric_limits<Int64>::max())) {
        return S_FALSE;
    }
    UInt64 position = 0;
    if (const HRESULT status = m_stream.Seek(static_cast<Int64>(offset), STREAM_SEEK_SET, &position);
        status != S_OK) {
        return status;
    }
    if (position != offset) {
        return E_FAIL;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    while (done < wanted) {
        const std::size_t chunk = wanted - done;
        const UInt32 request = chunk > std::numeric_limits<UInt32>::max() ? std::numeric_limits<UInt32>::max()
                                                                         : static_cast<UInt32>(chunk);
        UInt32 got = 0;
        if (const HRESULT status = m_stream.Read(bytes + done, request, &got); status != S_OK) {
            return status;
        }
        // Counting more than was asked would push done past wanted, and the next chunk would wrap
        // round.
        if (got > request) {
            return E_FAIL;
        }
        if (got == 0) {
            break;  // the stream ended early: what we have is all there is
        }
        done += got;
    }
    return S_OK;
}

HRESULT BoundedReader::readAt(UInt64 offset, void* out, std::size_t count) {
    std::size_t done = 0;
    if (const HRESULT status = readSome(offset, out, count, done); status != S_OK) {
        return status;
    }
    return done == count ? S_OK : S_FALSE;
}

}  // namespace enginelib
