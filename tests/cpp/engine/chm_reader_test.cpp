// The CHM reader over libmspack, driven through FormatReader over streams
// in memory: help files chmcmd compiles from a project, the header quirk
// of that compiler, decoding in and out of the directory's order, and
// damaged or forged headers and directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "byte_builders.h"

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/chm/chm_reader.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;

std::filesystem::path chmFixture(const std::string& name) {
    return std::filesystem::path(TOBRIN_CHM_DATA_DIR) / name;
}

OpenedFormatReader openChm(Bytes data) { return OpenedFormatReader(makeChmReader(), std::move(data)); }

std::string utf8(const std::u16string& text) {
    std::string result;
    for (const char16_t c : text) {
        result += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return result;
}

bool haveChmcmd() { return std::system("command -v chmcmd >/dev/null 2>&1") == 0; }

// Pages and a large text, which spans several of the compressed section's
// reset intervals.
std::map<std::string, Bytes> projectFiles() {
    std::map<std::string, Bytes> files;
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    files["index.html"] =
        text("<html><head><title>Index</title></head><body><a href=\"sub/page.html\">p</a></body></html>\n");
    files["sub/page.html"] = text("<html><head><title>Page</title></head><body>Sub page</body></html>\n");
    std::string big;
    unsigned state = 12345;
    for (int line = 0; line < 20000; ++line) {
        state = state * 1103515245u + 12345u;
        big += "line " + std::to_string(line) + " value " + std::to_string(state >> 8) + "\n";
    }
    files["sub/deeper/big.txt"] = text(big);
    return files;
}

// What chmcmd compiles from a project listing `files`.
Bytes chmcmdHelp(const std::map<std::string, Bytes>& files) {
    enginetest::TempDir dir;
    std::string project =
        "[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=out.chm\nDefault topic=index.html\n"
        "Language=0x409 English (United States)\nTitle=Test\n\n[FILES]\n";
    for (const auto& [name, data] : files) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        enginetest::writeFile(dir.path() / name, data);
        project += name + "\n";
    }
    enginetest::writeFile(dir.path() / "out.hhp", Bytes(project.begin(), project.end()));
    enginetest::run("cd " + enginetest::quoted(dir.path()) + " && chmcmd out.hhp >/dev/null 2>&1");
    return enginetest::readFile(dir.path() / "out.chm");
}

std::map<std::string, UInt32> indexByPath(const OpenedFormatReader& opened) {
    std::map<std::string, UInt32> indices;
    for (UInt32 i = 0; i < opened.items().size(); ++i) {
        indices[utf8(*opened.items()[i].path)] = i;
    }
    return indices;
}

// ---- Help files as compilers write them ---------------------------------

TEST(ChmReader, ReadsEveryFileChmcmdCompiled) {
    if (!haveChmcmd()) {
        GTEST_SKIP() << "chmcmd (fp-utils) is not installed";
    }
    const std::map<std::string, Bytes> files = projectFiles();
    const OpenedFormatReader opened = openChm(chmcmdHelp(files));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<std::string, UInt32> indices = indexByPath(opened);
    const std::map<UInt32, Decoded> decoded = enginetest::decodeAll(opened);
    for (const auto& [name, data] : files) {
        ASSERT_EQ(indices.count(name), 1u) << name;
        const UInt32 index = indices.at(name);
        EXPECT_EQ(opened.items()[index].size, data.size());
        EXPECT_EQ(opened.items()[index].method, "LZX");
        EXPECT_TRUE(decoded.at(index).outcome.isOk()) << name;
        EXPECT_EQ(decoded.at(index).data, data) << name;
    }
    // The viewer's own files and those of the compressed section are items
    // too, and every item decodes whole.
    for (const std::string system : {"#SYSTEM", "::DataSpace/Storage/MSCompressed/Content",
                                     "::DataSpace/Storage/MSCompressed/ControlData", "::DataSpace/NameList"}) {
        EXPECT_EQ(indices.count(system), 1u) << system;
    }
    for (const auto& [index, result] : decoded) {
        EXPECT_TRUE(result.outcome.isOk()) << utf8(*opened.items()[index].path);
        EXPECT_EQ(result.data.size(), opened.items()[index].size);
    }
}

TEST(ChmReader, DecodesInAnyOrder) {
    const OpenedFormatReader opened = openChm(enginetest::readFile(chmFixture("pages.chm")));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> inOrder = enginetest::decodeAll(opened);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    for (UInt32 index = static_cast<UInt32>(opened.items().size()); index-- > 0;) {
        const Decoded again = enginetest::decode(*decoder, index);
        EXPECT_TRUE(again.outcome.isOk()) << index;
        EXPECT_EQ(again.data, inOrder.at(index).data) << index;
    }
}

// The committed fixture, compiled by chmcmd from tests/data/chm/pages/,
// keeps its header as chmcmd writes it (the first class id twice), and the
// same file with the usual class ids reads the same.
TEST(ChmReader, ReadsEitherHeaderClassIds) {
    const Bytes written = enginetest::readFile(chmFixture("pages.chm"));
    ASSERT_EQ(le32(written.data() + 0x18), le32(written.data() + 0x28));
    Bytes usual = written;
    usual[0x28] = 0x11;
    const std::map<std::string, Bytes> expected = enginetest::filesBelow(chmFixture("pages"));
    for (const Bytes& data : {written, usual}) {
        const OpenedFormatReader opened = openChm(data);
        ASSERT_EQ(opened.status, S_OK);
        const std::map<std::string, UInt32> indices = indexByPath(opened);
        for (const auto& [name, content] : expected) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".hhp") {
                continue;
            }
            ASSERT_EQ(indices.count(name), 1u) << name;
            EXPECT_EQ(enginetest::decode(opened, indices.at(name)).data, content) << name;
        }
        // No item keeps the directory's leading '/'.
        for (const Item& item : opened.items()) {
            EXPECT_NE(item.path->front(), u'/');
        }
    }
}

// ---- Damage -------------------------------------------------------------

TEST(ChmReader, RefusesWhatIsNoHelpFile) {
    const Bytes fixture = enginetest::readFile(chmFixture("pages.chm"));
    Bytes wrongSignature = fixture;
    wrongSignature[0] = 'X';
    for (const Bytes& data : {Bytes{}, Bytes(fixture.begin(), fixture.begin() + 0x30), wrongSignature}) {
        EXPECT_EQ(openChm(data).status, S_FALSE);
    }
}

// Cut anywhere, a help file opens or not, and each item decodes whole or
// fails: a file whose data is gone is a data error, never short data
// handed back as good.
TEST(ChmReader, TruncatedFilesFailCleanly) {
    const Bytes fixture = enginetest::readFile(chmFixture("pages.chm"));
    for (std::size_t size = 0; size < fixture.size(); size += std::max<std::size_t>(fixture.size() / 97, 1)) {
        const OpenedFormatReader opened = openChm(Bytes(fixture.begin(), fixture.begin() + size));
        if (opened.status != S_OK) {
            EXPECT_EQ(opened.status, S_FALSE) << size;
            continue;
        }
        for (const auto& [index, result] : enginetest::decodeAll(opened)) {
            if (result.outcome.isOk()) {
                EXPECT_EQ(result.data.size(), opened.items()[index].size) << size;
            } else {
                EXPECT_EQ(result.outcome.result(), engine::kDataError) << size;
            }
        }
    }
}

// Forged header fields and directory entries: a chunk size or count the
// file cannot hold is refused at open, an entry whose data lies past the
// end fails alone.
TEST(ChmReader, ForgedHeadersAndEntries) {
    const Bytes fixture = enginetest::readFile(chmFixture("pages.chm"));
    const UInt64 directory = le64(fixture.data() + 0x48);
    struct Case {
        const char* what;
        std::size_t at;
        UInt32 value;
    };
    const Case refused[] = {
        {"chunk size 0", static_cast<std::size_t>(directory + 0x10), 0},
        {"chunk size 1 GiB", static_cast<std::size_t>(directory + 0x10), 1u << 30},
        {"chunk count 0", static_cast<std::size_t>(directory + 0x2C), 0},
        {"chunk count huge", static_cast<std::size_t>(directory + 0x2C), 0x7FFFFFFF},
        {"directory past the end", 0x48, 0x7FFFFFF0},
    };
    for (const Case& forged : refused) {
        Bytes data = fixture;
        testsupport::put32le(data, forged.at, forged.value);
        EXPECT_EQ(openChm(data).status, S_FALSE) << forged.what;
    }
    // Every byte of the directory's first chunk changed in turn: whatever
    // opens decodes each item whole or fails it.
    const std::size_t chunk = static_cast<std::size_t>(directory + 0x54);
    for (std::size_t at = chunk; at < std::min(fixture.size(), chunk + 600); at += 3) {
        const OpenedFormatReader opened = openChm(enginetest::flipped(fixture, at));
        if (opened.status != S_OK) {
            continue;
        }
        for (const auto& [index, result] : enginetest::decodeAll(opened)) {
            if (result.outcome.isOk()) {
                EXPECT_EQ(result.data.size(), opened.items()[index].size) << at;
            }
        }
    }
}

}  // namespace
}  // namespace enginelib
