// A fresh folder under the system's temporary folder for one test, removed
// with its content when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Writes `content` to the file `name` inside the folder; returns its path.
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& content) const;

private:
    std::filesystem::path m_path;
};

}  // namespace testsupport
