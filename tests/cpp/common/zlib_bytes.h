// zlib over byte vectors: the raw deflate streams, gzip members and
// CRC-32s that tests put into the archives they build.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

// `data` as a raw deflate stream (no zlib or gzip wrapper), at `level`.
std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& data, int level = 6);

// One gzip member of `data`; `header` may fill in the optional header
// fields (which must outlive the call).
std::vector<std::uint8_t> gzipMember(const std::vector<std::uint8_t>& data,
                                     const std::function<void(gz_header&)>& header = nullptr);

std::uint32_t crc32Of(const std::vector<std::uint8_t>& data);

}  // namespace testsupport
