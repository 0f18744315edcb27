// BitFileSystemItem and the path functions.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/fs/bit_file_system_item.h"
#include "test_support.h"

namespace {

using arc::BitFileSystemItem;
using archive_tests::narrow;
using archive_tests::TempDir;
using archive_tests::throwsBitException;
using archive_tests::wide;

// Builds BitFileSystemItem objects from real files and directories and checks the path, name, size
// and attributes they report, then tests the free path functions. Disk tests create their entries
// in the fixture's temporary directory before the item is constructed, since a path that is not
// found makes the constructor throw. The parentDirectory cases are plain text in and out and touch
// no disk.
class FileSystemItemTest : public ::testing::Test {
protected:
    // Builds the path without creating anything. A trailing separator in the name survives, which
    // the trimming tests below depend on.
    std::u16string pathOf(const std::string& name) const { return wide((m_dir.path() / name).string()); }

    TempDir m_dir;
};

TEST_F(FileSystemItemTest, DescribesAFile) {
    m_dir.write("data.bin", std::vector<Byte>(1234, 7));
    // The second argument does not affect name(), which comes from the last part of the disk path.
    const BitFileSystemItem item(pathOf("data.bin"), u"inside/name");
    EXPECT_EQ(item.path(), pathOf("data.bin"));
    EXPECT_EQ(item.name(), u"data.bin");
    EXPECT_EQ(item.size(), 1234u);
    EXPECT_FALSE(item.isDirectory());
    EXPECT_EQ(item.attributes() & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(item.lastWriteTime().dwHighDateTime, 0u);
}

TEST_F(FileSystemItemTest, DirectoryLosesOneTrailingSeparator) {
    std::filesystem::create_directory(m_dir.path() / "folder");
    const BitFileSystemItem item(pathOf("folder/"), u"");
    EXPECT_EQ(item.path(), pathOf("folder"));
    EXPECT_TRUE(item.isDirectory());
    EXPECT_EQ(item.name(), u"folder");

    // One separator is removed, not the whole run: "folder//" becomes "folder/".
    const BitFileSystemItem doubled(pathOf("folder//"), u"");
    EXPECT_EQ(doubled.path(), pathOf("folder/"));
}

TEST_F(FileSystemItemTest, MissingPathKeepsItsSeparatorInTheMessage) {
    const std::u16string missing = pathOf("missing/");
    EXPECT_FALSE(arc::pathIsDirectory(missing));
    // Trimming applies to existing directories, so a missing path reaches the message with its
    // slash still on.
    EXPECT_TRUE(throwsBitException([&] { BitFileSystemItem(missing, u""); },
                                   "Invalid path '" + narrow(missing) + "'!",
                                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST_F(FileSystemItemTest, RootIsTrimmedToTheEmptyPathBeforeTheSearch) {
    EXPECT_TRUE(arc::pathIsDirectory(u"/"));
    // The platform's search reads the empty path as the root, as Windows does.
    const BitFileSystemItem root(u"/", u"");
    // "/" minus its one trailing separator leaves nothing, yet the item still describes a
    // directory.
    EXPECT_EQ(root.path(), u"");
    EXPECT_TRUE(root.isDirectory());
}

TEST_F(FileSystemItemTest, SizeCombinesBothHalves) {
    const auto file = m_dir.write("sparse.bin", {});
    std::error_code error;
    // 4294967296 is 2^32, so the low 32 bits of the size are 0 and the high half is 1; dropping
    // the high half would report 0. The error_code overload does not throw, which lets the test
    // skip where such a file cannot be made.
    std::filesystem::resize_file(file, 4294967296ull, error);
    if (error) {
        GTEST_SKIP() << "cannot make a sparse 4 GiB file here: " << error.message();
    }
    EXPECT_EQ(BitFileSystemItem(wide(file.string()), u"").size(), 4294967296ull);
}

TEST_F(FileSystemItemTest, ExistenceAndFolderTests) {
    m_dir.write("file", {1});
    std::filesystem::create_directory(m_dir.path() / "dir");
    EXPECT_TRUE(arc::pathExists(pathOf("file")));
    EXPECT_FALSE(arc::pathIsDirectory(pathOf("file")));
    EXPECT_TRUE(arc::pathExists(pathOf("dir")));
    EXPECT_TRUE(arc::pathIsDirectory(pathOf("dir")));
    EXPECT_FALSE(arc::pathExists(pathOf("nothing")));
    EXPECT_FALSE(arc::pathIsDirectory(pathOf("nothing")));
    // A path that goes through a regular file as if it were a folder answers false from both
    // functions, with no exception.
    EXPECT_FALSE(arc::pathExists(pathOf("file/below")));
    EXPECT_FALSE(arc::pathIsDirectory(pathOf("file/below")));
}

struct ParentCase {
    std::u16string path;
    std::u16string parent;
};

class ParentDirectory : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectory, IsEverythingBeforeTheLastSeparator) {
    EXPECT_EQ(arc::parentDirectory(GetParam().path), GetParam().parent);
}

// Both slash kinds count and the later one wins: "a\b/c" gives "a\b", "a/b\c" gives "a/b". A
// trailing separator is itself the last one, so "a/b/" gives "a/b". No separator and a leading one
// both give the empty string, so callers cannot tell "b.7z" from "/b.7z" by the result. Tests are
// numbered because paths are not valid test names.
INSTANTIATE_TEST_SUITE_P(Paths, ParentDirectory,
                         ::testing::Values(ParentCase{u"a/b.7z", u"a"}, ParentCase{u"a/b/", u"a/b"},
                                           ParentCase{u"b.7z", u""}, ParentCase{u"/b.7z", u""},
                                           ParentCase{u"a\\b.7z", u"a"}, ParentCase{u"a\\b\\", u"a\\b"},
                                           ParentCase{u"\\b.7z", u""}, ParentCase{u"a\\b/c", u"a\\b"},
                                           ParentCase{u"a/b\\c", u"a/b"}, ParentCase{u"", u""},
                                           ParentCase{u"/", u""}, ParentCase{u"x/y/z.001", u"x/y"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
