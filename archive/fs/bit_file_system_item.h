// A validated file-system path with the record the directory search gave
// for it, and three questions about path strings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_search.h"

namespace arc {

class BitFileSystemItem {
public:
    // Throws BitException "Invalid path '<path>'!" when the search cannot
    // find the path. A directory path loses one trailing separator.
    BitFileSystemItem(const std::u16string& path, const std::u16string& inArchivePath);

    std::uint32_t attributes() const;
    FILETIME creationTime() const;
    FILETIME lastAccessTime() const;
    FILETIME lastWriteTime() const;
    bool isDirectory() const;
    std::u16string name() const;
    std::u16string path() const;
    std::uint64_t size() const;

private:
    std::u16string m_path;
    WIN32_FIND_DATAW m_findData;
    std::u16string m_searchPath;
    std::u16string m_inArchivePath;
};

bool pathExists(const std::u16string& path);
bool pathIsDirectory(const std::u16string& path);
// Everything before the last '/' or '\'; empty when there is none.
std::u16string parentDirectory(const std::u16string& path);

}  // namespace arc
