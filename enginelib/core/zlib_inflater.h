// A zlib inflate state, made once and reset for each stream it decodes, so
// that its window is allocated once.
#pragma once

#include <zlib.h>

#include <new>

namespace enginelib {

class ZlibInflater {
public:
    // `windowBits` as inflateInit2 takes it: negative for raw deflate, +16
    // for gzip members.
    explicit ZlibInflater(int windowBits) {
        // With a matching zlib only memory can fail here.
        if (inflateInit2(&m_stream, windowBits) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~ZlibInflater() { inflateEnd(&m_stream); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    z_stream& restart() {
        inflateReset(&m_stream);
        return m_stream;
    }

private:
    z_stream m_stream{};
};

}  // namespace enginelib
