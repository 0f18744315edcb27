// Names as the engine lists them: nothing stored in the archive is lost.
// Zip names without the UTF-8 flag are code page 437, a Unicode Path field
// written for the name replaces it, and bytes that are not valid in the
// name's character set come back as lone surrogates U+DC80..U+DCFF.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine_test_support.h"
#include "enginelib/core/byte_order.h"
#include "platform/bstr.h"

namespace enginetest {
namespace {

const std::filesystem::path kScript =
    std::filesystem::path(ENGINE_FIXTURE_SCRIPT).parent_path() / "make_name_fixture.py";

std::optional<std::u16string> pathOf(IInArchive& archive, UInt32 index) {
    PROPVARIANT value = property(archive, index, kpidPath);
    std::optional<std::u16string> path;
    if (value.vt == VT_BSTR) {
        path = std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
    }
    clearProperty(value);
    return path;
}

std::vector<std::u16string> pathsOf(IInArchive& archive) {
    UInt32 count = 0;
    EXPECT_EQ(archive.GetNumberOfItems(&count), S_OK);
    std::vector<std::u16string> paths;
    for (UInt32 index = 0; index < count; ++index) {
        paths.push_back(pathOf(archive, index).value_or(u"<none>"));
    }
    return paths;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

Bytes made(const std::string& arguments, const std::string& name) {
    const TempDir dir;
    const std::filesystem::path output = dir.path() / name;
    run("python3 " + quoted(kScript) + " " + arguments + " " + quoted(output));
    return readFile(output);
}

TEST(ZipNames, EveryFormOfNameComesBackWhole) {
    Opened opened = openArchive(kZip, made("zip-names", "names.zip"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<std::u16string> expected = {
        u"caf\u00e9.txt",            // code page 437, no flag
        u"caf\xDCE9.txt",            // flagged, not UTF-8
        u"\xDCFF\xDCFE.bin",         // two names that differ only
        u"\xDCFF\xDCFD.bin",         // in bytes that are not UTF-8
        u"\u00fcn\u00ef.txt",        // the Unicode Path field
        u"wrong.txt",                // its CRC is another name's
        u"na\u00efve.txt",           // flagged UTF-8
        u"d\u00fcr",                 // a folder, code page 437
    };
    EXPECT_EQ(pathsOf(*opened.archive.get()), expected);

    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    for (UInt32 index = 0; index + 1 < expected.size(); ++index) {
        EXPECT_EQ(callback->results()[index], engine::kOK) << index;
        EXPECT_EQ(callback->data()[index], text("member " + std::to_string(index) + "\n")) << index;
    }
}

class TarNames : public testing::TestWithParam<const char*> {};

// Each format stores the bytes its own way (ustar fields, a GNU long name
// header, a pax header marked binary); all come back the same.
TEST_P(TarNames, BytesThatAreNotUtf8AreEscaped) {
    Opened opened = openArchive(kTar, made(std::string("tar-names ") + GetParam(), "names.tar"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<std::u16string> expected = {
        u"caf\xDCE9.txt", u"caf\xDCE8.txt", u"\U0001F600.txt", u"\xDCED\xDCA0\xDC80.bin", u"plain.txt",
    };
    EXPECT_EQ(pathsOf(*opened.archive.get()), expected);
}

INSTANTIATE_TEST_SUITE_P(Engine, TarNames, testing::Values("ustar", "gnu", "pax"));

// The file records of a cabinet, with the UTF-8 bit (0x80) of each one's
// attributes set: the names become invalid UTF-8.
Bytes withUtf8Flags(Bytes cabinet) {
    std::size_t at = enginelib::le32(cabinet.data() + 16);
    for (std::size_t i = 0, count = enginelib::le16(cabinet.data() + 28); i < count; ++i) {
        cabinet[at + 14] |= 0x80;
        at = static_cast<std::size_t>(std::find(cabinet.begin() + static_cast<std::ptrdiff_t>(at + 16), cabinet.end(), 0) -
                                      cabinet.begin()) + 1;
    }
    return cabinet;
}

TEST(CabNames, ShiftJisNamesKeepTheirBytes) {
    // Without the UTF-8 bit libarchive keeps the bytes; a backslash after a
    // lead byte is part of a character, not a separator.
    Opened opened = openArchive(kCab, readFile(corpus("libarchive/test_read_format_cab_filename_cp932.cab")));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<std::u16string> expected = {
        u"\xDC95\\\xDC82\xDCBE\xDC82\xDCE6\\\xDC8A\xDCBF\xDC8E\xDC9A.txt",
        u"\xDC95\\\xDC82\xDCBE\xDC82\xDCE6\\\xDC88\xA5D7\xDC95\\.txt",
    };
    EXPECT_EQ(pathsOf(*opened.archive.get()), expected);
}

TEST(CabNames, NamesFlaggedUtf8ButInvalidAreNotLost) {
    const Bytes cabinet = withUtf8Flags(readFile(corpus("libarchive/test_read_format_cab_filename_cp932.cab")));
    Opened opened = openArchive(kCab, cabinet);
    ASSERT_EQ(opened.status, S_OK);
    // Flagged UTF-8, a backslash byte is always the separator.
    const std::vector<std::u16string> expected = {
        u"\xDC95/\xDC82\xDCBE\xDC82\xDCE6/\xDC8A\xDCBF\xDC8E\xDC9A.txt",
        u"\xDC95/\xDC82\xDCBE\xDC82\xDCE6/\xDC88\xA5D7\xDC95/.txt",
    };
    const std::vector<std::u16string> paths = pathsOf(*opened.archive.get());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(std::set<std::u16string>(paths.begin(), paths.end()).size(), paths.size());

    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results(), (std::map<UInt32, Int32>{{0, engine::kOK}, {1, engine::kOK}}));
}

// What each item of the link fixture gives: its data, or a failure.
struct LinkCase {
    const char* path;
    std::optional<std::string> data;  // nothing: the item fails
};

TEST(TarHardLinks, ResolveToTheirTargetsDataHoweverSpelled) {
    Opened opened = openArchive(kTar, made("tar-links", "links.tar"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<LinkCase> cases = {
        {"dir", std::string()},
        {"dir/file", "file data\n"},
        {"./dir/other", "other data\n"},
        {"dotted", "file data\n"},       // "./dir/file" stored as "dir/file"
        {"undotted", "other data\n"},    // "dir/other" stored as "./dir/other"
        {"doubled", "file data\n"},      // "dir//file"
        {"current", "file data\n"},      // "dir/./file"
        {"chained", "file data\n"},      // a link to a link
        {"dup", "first copy\n"},
        {"dup", "second copy\n"},
        {"to-dup", "second copy\n"},     // the last copy before the link
        {"dup", "third copy\n"},
        {"missing", std::nullopt},       // no such target
        {"self", std::nullopt},          // itself, never stored before
        {"to-missing", std::nullopt},    // a link that has no data itself
    };
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), cases.size());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    for (UInt32 index = 0; index < cases.size(); ++index) {
        const LinkCase& expected = cases[index];
        EXPECT_EQ(items[index].path, expected.path) << index;
        if (expected.data) {
            EXPECT_EQ(callback->results()[index], engine::kOK) << expected.path;
            if (!items[index].isDir) {
                EXPECT_EQ(callback->data()[index], text(*expected.data)) << expected.path;
                EXPECT_EQ(items[index].size, expected.data->size()) << expected.path;
            }
        } else {
            EXPECT_EQ(callback->results()[index], engine::kUnavailable) << expected.path;
            EXPECT_EQ(items[index].size, std::nullopt) << expected.path;
        }
    }
}

}  // namespace
}  // namespace enginetest
