/*
 * Runs zlib over whole vectors in memory. rawDeflate and gzipMember share one compression loop and
 * differ in the window bits, level and header they pass to it. A zlib failure there is reported as
 * a gtest expectation, so both belong inside a running test.
 */
#include "zlib_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace testsupport {

namespace {

// `data` deflated in one stream of zlib's `windowBits` (negative: raw,
// 16 + bits: gzip, with `header` when given).
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, int level, int windowBits,
                                   gz_header* header) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (header != nullptr) {
        EXPECT_EQ(deflateSetHeader(&z, header), Z_OK);
    }
    // The bound leaves out the optional header fields: room grows as needed.
    std::vector<std::uint8_t> packed(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    // With Z_FINISH, Z_OK means that the output room ran out before the stream ended; Z_STREAM_END
    // or an error leaves the loop.
    while (status == Z_OK) {
        if (z.total_out == packed.size()) {
            packed.resize(packed.size() * 2);
        }
        // Set again on each pass, as the resize may have moved the buffer.
        z.next_out = packed.data() + z.total_out;
        z.avail_out = static_cast<uInt>(packed.size() - z.total_out);
        status = deflate(&z, Z_FINISH);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

}  // namespace

std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& data, int level) {
    return deflated(data, level, -MAX_WBITS, nullptr);
}

std::vector<std::uint8_t> gzipMember(const std::vector<std::uint8_t>& data,
                                     const std::function<void(gz_header&)>& header) {
    gz_header fields{};
    if (header) {
        header(fields);
    }
    // `fields` lives until deflated returns, as zlib reads the header through this pointer while
    // compressing.
    return deflated(data, 6, 16 + MAX_WBITS, header ? &fields : nullptr);
}

std::uint32_t crc32Of(const std::vector<std::uint8_t>& data) {
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace testsupport
