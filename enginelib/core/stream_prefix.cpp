/*
 * Reads the start of a stream for header checks, leaving the stream's position moved.
 */
#include "enginelib/core/stream_prefix.h"

#include <algorithm>

namespace enginelib {

std::vector<unsigned char> readPrefix(IInStream& stream, std::size_t wanted) {
    std::vector<unsigned char> bytes(wanted);
    std::size_t filled = 0;
    if (stream.Seek(0, STREAM_SEEK_SET, nullptr) != S_OK) {
        return {};
    }
    while (filled < wanted) {
        UInt32 done = 0;
        const HRESULT status = stream.Read(bytes.data() + filled, static_cast<UInt32>(wanted - filled), &done);
        // Any of these ends the loop but keeps the bytes gathered so far.
        if (status != S_OK || done == 0 || done > wanted - filled) {
            break;
        }
        filled += done;
    }
    // Cuts off the unfilled rest, so its zeros are not mistaken for data.
    bytes.resize(filled);
    return bytes;
}

bool startsWith(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> magic) {
    // The size is tested first because std::equal reads as many bytes as `magic` has.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace enginelib
