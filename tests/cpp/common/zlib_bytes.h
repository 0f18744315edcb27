// zlib over byte vectors: the raw deflate streams and CRC-32s that tests
// put into the archives they build.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// `data` as a raw deflate stream (no zlib or gzip wrapper), at `level`.
std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& data, int level = 6);

std::uint32_t crc32Of(const std::vector<std::uint8_t>& data);

}  // namespace testsupport
