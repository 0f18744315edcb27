#include "enginelib/formats/vdisk/cluster_inflater.h"

#include <limits>
#include <new>

namespace enginelib::vdisk {

ClusterInflater::ClusterInflater(int windowBits) {
    // With a matching zlib only memory can fail here.
    if (inflateInit2(&m_stream, windowBits) != Z_OK) {
        throw std::bad_alloc();
    }
}

ClusterInflater::~ClusterInflater() { inflateEnd(&m_stream); }

bool ClusterInflater::inflateUpTo(const Byte* in, std::size_t inSize, Byte* out, std::size_t capacity,
                                  std::size_t& decoded) {
    decoded = 0;
    if (inSize > std::numeric_limits<uInt>::max() || capacity > std::numeric_limits<uInt>::max()) {
        return false;
    }
    inflateReset(&m_stream);
    m_stream.next_in = const_cast<Byte*>(in);
    m_stream.avail_in = static_cast<uInt>(inSize);
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(capacity);
    int status = ::inflate(&m_stream, Z_FINISH);
    if (status != Z_STREAM_END && m_stream.avail_out == 0) {
        // The cluster is full; the stream may still hold its end marker, or
        // more data than a cluster, which a spare byte tells apart.
        Byte spare = 0;
        m_stream.next_out = &spare;
        m_stream.avail_out = 1;
        status = ::inflate(&m_stream, Z_FINISH);
        if (m_stream.avail_out == 0) {
            return false;
        }
    }
    decoded = static_cast<std::size_t>(m_stream.total_out);
    return status == Z_STREAM_END && decoded <= capacity;
}

}  // namespace enginelib::vdisk
