#include "enginelib/libarchive/stream_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace enginelib {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// A reader that goes on reading long after it has seen every byte many
// times over is caught in a loop (damaged archives can make libarchive
// revisit the same blocks forever); it is cut off rather than left to hang.
constexpr UInt64 kRereadFactor = 64;
constexpr UInt64 kRereadAllowance = 64u << 20;

}  // namespace

StreamSource::StreamSource(IInStream* stream) : m_stream(stream), m_buffer(kBlockSize) {}

HRESULT StreamSource::rewind() {
    m_error = S_OK;
    if (!m_sizeKnown) {
        UInt64 end = 0;
        const HRESULT status = m_stream->Seek(0, STREAM_SEEK_END, &end);
        if (status != S_OK) {
            return status;
        }
        m_size = end;
        m_sizeKnown = true;
    }
    UInt64 start = 0;
    const HRESULT status = m_stream->Seek(0, STREAM_SEEK_SET, &start);
    if (status != S_OK) {
        return status;
    }
    m_position = 0;
    renewReadBudget();
    return S_OK;
}

void StreamSource::renewReadBudget() { m_readBudget = m_size * kRereadFactor + kRereadAllowance; }

void StreamSource::attachTo(archive* reader) {
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &StreamSource::read);
    archive_read_set_seek_callback(reader, &StreamSource::seek);
    archive_read_set_skip_callback(reader, &StreamSource::skip);
}

la_ssize_t StreamSource::read(archive* reader, void* self, const void** buffer) {
    return static_cast<StreamSource*>(self)->readBlock(reader, buffer);
}

la_int64_t StreamSource::seek(archive* reader, void* self, la_int64_t offset, int whence) {
    return static_cast<StreamSource*>(self)->seekTo(reader, offset, whence);
}

la_int64_t StreamSource::skip(archive* reader, void* self, la_int64_t request) {
    return static_cast<StreamSource*>(self)->skipAhead(reader, request);
}

la_ssize_t StreamSource::readBlock(archive* reader, const void** buffer) {
    *buffer = m_buffer.data();
    if (m_readBudget < m_buffer.size()) {
        archive_set_error(reader, EIO, "the archive is read over and over again");
        return ARCHIVE_FATAL;
    }
    m_readBudget -= m_buffer.size();
    // Others read the same stream between this reader's reads (the direct
    // reader, a nested call), so each read starts where this one left off.
    UInt64 position = 0;
    HRESULT status = m_stream->Seek(static_cast<Int64>(m_position), STREAM_SEEK_SET, &position);
    if (status != S_OK || position != m_position) {
        fail(reader, status != S_OK ? status : E_FAIL);
        return ARCHIVE_FATAL;
    }
    UInt32 done = 0;
    status = m_stream->Read(m_buffer.data(), static_cast<UInt32>(m_buffer.size()), &done);
    if (status != S_OK) {
        fail(reader, status);
        return ARCHIVE_FATAL;
    }
    if (done > m_buffer.size()) {
        fail(reader, E_FAIL);
        return ARCHIVE_FATAL;
    }
    m_position += done;
    return static_cast<la_ssize_t>(done);
}

la_int64_t StreamSource::seekTo(archive* reader, la_int64_t offset, int whence) {
    // Relative moves are made from this reader's own position: the stream
    // itself may have been moved by someone else since.
    Int64 target = offset;
    UInt32 origin = STREAM_SEEK_SET;
    switch (whence) {
        case SEEK_SET: break;
        case SEEK_CUR:
            if (offset > 0 && m_position > static_cast<UInt64>(INT64_MAX - offset)) {
                archive_set_error(reader, EINVAL, "seek beyond any stream");
                return ARCHIVE_FATAL;
            }
            target = static_cast<Int64>(m_position) + offset;
            break;
        case SEEK_END: origin = STREAM_SEEK_END; break;
        default: return ARCHIVE_FATAL;
    }
    UInt64 position = 0;
    const HRESULT status = m_stream->Seek(target, origin, &position);
    if (status != S_OK) {
        // A seek before the start is the reader probing; it is not a
        // broken stream, so only the reader's own error is set.
        archive_set_error(reader, EINVAL, "seek refused by the stream");
        return ARCHIVE_FATAL;
    }
    m_position = position;
    return static_cast<la_int64_t>(position);
}

la_int64_t StreamSource::skipAhead(archive* reader, la_int64_t request) {
    if (request <= 0 || m_position >= m_size) {
        return 0;
    }
    const UInt64 left = m_size - m_position;
    const UInt64 wanted = static_cast<UInt64>(request) < left ? static_cast<UInt64>(request) : left;
    UInt64 position = 0;
    const HRESULT status = m_stream->Seek(static_cast<Int64>(m_position + wanted), STREAM_SEEK_SET, &position);
    if (status != S_OK) {
        fail(reader, status);
        return ARCHIVE_FATAL;
    }
    if (position < m_position) {
        fail(reader, E_FAIL);
        return ARCHIVE_FATAL;
    }
    const UInt64 skipped = position - m_position;
    m_position = position;
    return static_cast<la_int64_t>(skipped);
}

void StreamSource::fail(archive* reader, HRESULT status) {
    if (m_error == S_OK) {
        m_error = status;
    }
    archive_set_error(reader, EIO, "the input stream failed");
}

}  // namespace enginelib
