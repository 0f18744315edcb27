/*
 * Looks a path up once through a directory search and answers later questions from the record that
 * search filled in. The constructor does all the file-system access of an item, so its attributes,
 * times and size are a snapshot that does not follow later changes. The free path tests ask the
 * file system afresh at each call, while parentDirectory works on the string alone.
 */
#include "archive/fs/bit_file_system_item.h"

#include "archive/bit_exception.h"
#include "platform/last_error.h"

namespace arc {

namespace {

bool isSeparator(char16_t character) { return character == u'/' || character == u'\\'; }

}  // namespace

BitFileSystemItem::BitFileSystemItem(const std::u16string& path, const std::u16string& inArchivePath)
    : m_path(path), m_findData{}, m_searchPath(), m_inArchivePath(inArchivePath) {
    // The search fails on a path that ends in a separator, so "data/" is searched, and kept, as
    // "data".
    if (pathIsDirectory(m_path) && !m_path.empty() && isSeparator(m_path.back())) {
        m_path.pop_back();
    }
    const HANDLE_FIND search = FindFirstFileW(m_path.c_str(), &m_findData);
    if (search == INVALID_FIND_HANDLE) {
        // Read before the message is built, because the string allocations could change the last
        // error.
        const DWORD error = GetLastError();
        throw BitException(u"Invalid path '" + m_path + u"'!", error);
    }
    FindClose(search);
}

std::uint32_t BitFileSystemItem::attributes() const { return m_findData.dwFileAttributes; }

FILETIME BitFileSystemItem::creationTime() const { return m_findData.ftCreationTime; }

FILETIME BitFileSystemItem::lastAccessTime() const { return m_findData.ftLastAccessTime; }

FILETIME BitFileSystemItem::lastWriteTime() const { return m_findData.ftLastWriteTime; }

bool BitFileSystemItem::isDirectory() const { return (m_findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::u16string BitFileSystemItem::name() const {
    // The record's name is zero-terminated; never read past the array.
    std::u16string name;
    for (const char16_t character : m_findData.cFileName) {
        if (character == 0) {
            break;
        }
        name.push_back(character);
    }
    return name;
}

std::u16string BitFileSystemItem::path() const { return m_path; }

std::uint64_t BitFileSystemItem::size() const {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(m_findData.nFileSizeHigh) << 32) | m_findData.nFileSizeLow;
}

bool pathExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool pathIsDirectory(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // count as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string parentDirectory(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"/\\");
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

}  // namespace arc
