// A PPMd variant H encoder for the tests: the engine's model driven by a
// carry-less range encoder, writing .pmd streams (header, data, end
// marker) or bare coded data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The coded data of `input` for a model of `order` over `memoryMiB`,
// ending with the end marker.
std::vector<std::uint8_t> ppmdEncode(const std::vector<std::uint8_t>& input, int order, int memoryMiB);

struct PmdHeader {
    int order = 6;
    int memoryMiB = 16;
    char variant = 'H';
    std::string name = "file.txt";
    std::uint32_t attributes = 0x20;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0x21;  // 1980-01-01
};

// The 16-byte header and name of a .pmd file.
std::vector<std::uint8_t> pmdHeader(const PmdHeader& header);

// A whole .pmd file holding `input`.
std::vector<std::uint8_t> pmdFile(const std::vector<std::uint8_t>& input, const PmdHeader& header);

}  // namespace test_support
