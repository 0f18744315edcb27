// Decodes one compressed cluster (or grain) of a virtual disk image into a
// buffer of the cluster's size.
#pragma once

#include <cstddef>

#include <zlib.h>

#include "platform/win_types.h"

namespace enginelib::vdisk {

class ClusterInflater {
public:
    // zlib's windowBits: negative for raw deflate, positive for a zlib stream.
    explicit ClusterInflater(int windowBits);
    ~ClusterInflater();
    ClusterInflater(const ClusterInflater&) = delete;
    ClusterInflater& operator=(const ClusterInflater&) = delete;

    // True when `in` holds one complete stream that decodes to at most
    // `capacity` bytes (bytes after the stream's end are padding);
    // `decoded` is how many.
    bool inflateUpTo(const Byte* in, std::size_t inSize, Byte* out, std::size_t capacity, std::size_t& decoded);

private:
    z_stream m_stream{};
};

}  // namespace enginelib::vdisk
