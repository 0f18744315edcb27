/*
 * Makes a test's folder under a randomly drawn name, writes files into it and deletes it all in
 * the destructor.
 */
#include "temp_dir.h"

#include <fstream>
#include <random>

namespace testsupport {

TempDir::TempDir() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    // A name another test already took is simply drawn again.
    do {
        m_path = base / ("tobrin-test-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(m_path));
}

TempDir::~TempDir() {
    // With an error code, remove_all does not throw when a removal fails; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::vector<std::uint8_t>& content) const {
    const auto file = m_path / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return file;
}

}  // namespace testsupport
