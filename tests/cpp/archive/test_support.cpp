/*
 * Reads a whole file as unconverted bytes; one that cannot be opened gives an empty vector.
 */
#include "test_support.h"

#include <fstream>
#include <iterator>

namespace archive_tests {

std::vector<Byte> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace archive_tests
