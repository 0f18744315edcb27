// The NSIS reader, driven through FormatReader over streams in memory:
// installers makensis builds with each compressor, solid or not, ANSI and
// Unicode; the names the script's paths give; decoding in and out of
// order; and damaged or forged data blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/nsis/nsis_reader.h"
#include "enginelib/formats/nsis/nsis_strings.h"
#include "enginelib/registry.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::Decoded;
using enginetest::OpenedFormatReader;

std::filesystem::path nsisFixture(const std::string& name) {
    return std::filesystem::path(TOBRIN_NSIS_DATA_DIR) / name;
}

OpenedFormatReader openNsis(Bytes data) { return OpenedFormatReader(makeNsisReader(), std::move(data)); }

std::string utf8(const std::u16string& text) {
    std::string result;
    for (const char16_t c : text) {
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

bool haveMakensis() { return std::system("command -v makensis >/dev/null 2>&1") == 0; }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A few files: a tiny one, an empty one, and a large compressible one.
std::map<std::string, Bytes> installedFiles() {
    std::map<std::string, Bytes> files;
    files["a.txt"] = text("hello world\n");
    files["empty.bin"] = {};
    std::string numbers;
    for (int i = 0; i < 30000; ++i) {
        numbers += std::to_string(i * 7919 % 100003) + "\n";
    }
    files["sub/deep/numbers.txt"] = text(numbers);
    return files;
}

std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The installer makensis builds from `files`, installed under $INSTDIR,
// plus a copy of a.txt renamed into $SYSDIR\x and an uninstaller.
Bytes makensisInstaller(const std::map<std::string, Bytes>& files, const std::string& compressor, bool unicode) {
    enginetest::TempDir dir;
    std::string script = "Name \"T\"\nOutFile \"out.exe\"\nInstallDir \"$PROGRAMFILES\\Test\"\n"
                         "RequestExecutionLevel user\nSection \"Main\"\n";
    for (const auto& [name, data] : files) {
        std::filesystem::create_directories((dir.path() / "in" / name).parent_path());
        enginetest::writeFile(dir.path() / "in" / name, data);
        const std::string folder = std::filesystem::path(name).parent_path().string();
        script += "  SetOutPath \"$INSTDIR" + (folder.empty() ? "" : "\\" + windowsPath(folder)) + "\"\n";
        script += "  File \"in/" + name + "\"\n";
    }
    script += "  SetOutPath \"$SYSDIR\\x\"\n  File /oname=renamed.txt \"in/a.txt\"\n"
              "  WriteUninstaller \"$INSTDIR\\uninst.exe\"\nSectionEnd\n"
              "Section \"Uninstall\"\n  Delete \"$INSTDIR\\a.txt\"\nSectionEnd\n";
    enginetest::writeFile(dir.path() / "setup.nsi", text(script));
    enginetest::run("cd " + enginetest::quoted(dir.path()) + " && makensis -V1 '-XUnicode " +
                    (unicode ? "true" : "false") + "' '-XSetCompressor " + compressor + "' setup.nsi >/dev/null");
    return enginetest::readFile(dir.path() / "out.exe");
}

// The data block of an installer: from its first header, which starts at
// a 512-byte boundary after the program.
Bytes dataBlock(const Bytes& installer) {
    const Bytes signature{0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l', 's', 'o', 'f', 't', 'I', 'n', 's', 't'};
    for (std::size_t at = 0; at + 28 <= installer.size(); at += 512) {
        if (std::equal(signature.begin(), signature.end(), installer.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
            return Bytes(installer.begin() + static_cast<std::ptrdiff_t>(at), installer.end());
        }
    }
    ADD_FAILURE() << "no first header";
    return {};
}

std::map<std::string, Bytes> expectedItems(const std::map<std::string, Bytes>& files) {
    std::map<std::string, Bytes> expected;
    for (const auto& [name, data] : files) {
        expected["$INSTDIR/" + name] = data;
    }
    expected["$SYSDIR/x/renamed.txt"] = files.at("a.txt");
    return expected;
}

// Every item by its path, decoded in the listing's order; each must decode
// whole.
std::map<std::string, Bytes> decodedByPath(const OpenedFormatReader& opened) {
    std::map<std::string, Bytes> decoded;
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        const std::string path = utf8(*opened.items()[index].path);
        EXPECT_TRUE(result.outcome.isOk()) << path << " result " << result.outcome.result();
        decoded[path] = result.data;
    }
    return decoded;
}

// ---- Installers as makensis builds them ---------------------------------

struct Build {
    const char* compressor;
    bool unicode;
    const char* method;
};

class NsisBuilds : public ::testing::TestWithParam<Build> {};

TEST_P(NsisBuilds, ListsAndDecodesTheInstalledFiles) {
    if (!haveMakensis()) {
        GTEST_SKIP() << "makensis (nsis) is not installed";
    }
    const Build build = GetParam();
    const std::map<std::string, Bytes> files = installedFiles();
    const OpenedFormatReader opened = openNsis(dataBlock(makensisInstaller(files, build.compressor, build.unicode)));
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(decodedByPath(opened), expectedItems(files));
    for (const Item& item : opened.items()) {
        EXPECT_TRUE(item.mTime.has_value());
        EXPECT_TRUE(item.method == build.method || item.method == "Copy") << *item.method;
    }
}

const Build kBuilds[] = {
    {"zlib", false, "Deflate"},           {"zlib", true, "Deflate"},
    {"bzip2", false, "BZip2"},            {"bzip2", true, "BZip2"},
    {"lzma", false, "LZMA"},              {"lzma", true, "LZMA"},
    {"/SOLID zlib", true, "Deflate solid"}, {"/SOLID bzip2", false, "BZip2 solid"},
    {"/SOLID lzma", false, "LZMA solid"},   {"/SOLID lzma", true, "LZMA solid"},
};
INSTANTIATE_TEST_SUITE_P(Compressors, NsisBuilds, ::testing::ValuesIn(kBuilds));

// A whole installer reads as its data block, found after the program,
// through the NSIS reader and through the PE reader; the installer's
// checksum covers the program too, so a changed program byte fails every
// file with a CRC error.
TEST(NsisReader, ReadsWholeInstallersAndChecksThem) {
    if (!haveMakensis()) {
        GTEST_SKIP() << "makensis (nsis) is not installed";
    }
    const std::map<std::string, Bytes> files = installedFiles();
    const Bytes installer = makensisInstaller(files, "lzma", true);
    constexpr Byte kPeId = 0xDD;
    for (const Byte formatId : {Byte{0x09}, kPeId}) {
        const OpenedFormatReader opened(createReaderForId(formatId), installer);
        ASSERT_EQ(opened.status, S_OK) << int{formatId};
        EXPECT_EQ(decodedByPath(opened), expectedItems(files)) << int{formatId};
    }
    const std::size_t programByte = 600;
    const OpenedFormatReader damaged(makeNsisReader(), enginetest::flipped(installer, programByte));
    ASSERT_EQ(damaged.status, S_OK);
    for (const auto& [index, result] : enginetest::decodeAll(damaged)) {
        EXPECT_EQ(result.outcome.result(), engine::kCRCError) << index;
    }
}

// A solid installer's files decode in any order: an earlier one starts the
// stream again.
TEST(NsisReader, SolidFilesDecodeInAnyOrder) {
    const OpenedFormatReader opened = openNsis(enginetest::readFile(nsisFixture("solid-lzma-unicode.bin")));
    ASSERT_EQ(opened.status, S_OK);
    const std::map<UInt32, Decoded> inOrder = enginetest::decodeAll(opened);
    const std::unique_ptr<ItemDecoder> decoder = opened.newDecoder();
    for (UInt32 index = static_cast<UInt32>(opened.items().size()); index-- > 0;) {
        const Decoded again = enginetest::decode(*decoder, index);
        EXPECT_TRUE(again.outcome.isOk()) << index;
        EXPECT_EQ(again.data, inOrder.at(index).data) << index;
    }
}

// ---- The committed data blocks ----------------------------------------

// What tests/data/nsis/fixture.nsi installs: files under $INSTDIR, a copy
// into a shell folder, and one named wholly by variables. An ANSI
// installer keeps "café" in the builder's code page (Windows-1252), whose
// 0xE9 is no UTF-8 and is kept as an escape.
std::map<std::string, Bytes> fixtureItems(bool unicode) {
    const std::filesystem::path tree = nsisFixture("tree");
    std::map<std::string, Bytes> expected;
    for (const auto& [name, data] : enginetest::filesBelow(tree)) {
        expected["$INSTDIR/" + name] = data;
    }
    if (!unicode) {
        const Bytes data = expected.at("$INSTDIR/docs/caf\xC3\xA9.txt");
        expected.erase("$INSTDIR/docs/caf\xC3\xA9.txt");
        expected[utf8(u"$INSTDIR/docs/caf\xDCE9.txt")] = data;
    }
    expected["$APPDATA/Fixture/copy.txt"] = expected.at("$INSTDIR/a.txt");
    expected["$TEMP/$R1.txt"] = expected.at("$INSTDIR/a.txt");
    return expected;
}

struct Fixture {
    const char* name;
    bool unicode;
    const char* method;
};

const Fixture kFixtures[] = {
    {"zlib-ansi.bin", false, "Deflate"},
    {"bzip2-unicode.bin", true, "BZip2"},
    {"lzma-ansi.bin", false, "LZMA"},
    {"solid-zlib-unicode.bin", true, "Deflate solid"},
    {"solid-bzip2-ansi.bin", false, "BZip2 solid"},
    {"solid-lzma-unicode.bin", true, "LZMA solid"},
};

TEST(NsisReader, ReadsTheCommittedBlocks) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const OpenedFormatReader opened = openNsis(enginetest::readFile(nsisFixture(fixture.name)));
        ASSERT_EQ(opened.status, S_OK);
        EXPECT_EQ(decodedByPath(opened), fixtureItems(fixture.unicode));
        for (const Item& item : opened.items()) {
            EXPECT_TRUE(item.method == fixture.method || item.method == "Copy") << *item.method;
        }
    }
}

// ---- Strings ------------------------------------------------------------

// A string table as the builder writes it: the empty string first, then
// the strings, each ended by a zero; as UTF-16 when `unicode` (each byte
// below 0x80 a character; a code's two value bytes one character).
Bytes stringTable(const std::vector<std::string>& strings, bool unicode) {
    Bytes table;
    const auto put = [&](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<Byte>(text[i]);
            if (!unicode) {
                table.push_back(c);
            } else if (c >= 1 && c <= 4) {
                table.insert(table.end(), {c, 0, static_cast<Byte>(text[i + 1]), static_cast<Byte>(text[i + 2])});
                i += 2;
            } else {
                table.insert(table.end(), {c, 0});
            }
        }
        table.insert(table.end(), unicode ? 2 : 1, 0);
    };
    put("");
    for (const std::string& text : strings) {
        put(text);
    }
    return table;
}

TEST(NsisStrings, RendersCodesAsTheScriptSpellsThem) {
    struct Case {
        const char* what;
        std::string text;
        const char* rendered;
        // When UTF-16 reads differently; empty: the case is ANSI's alone.
        const char* unicodeRendered = nullptr;
    };
    // "ProgramFilesDir" is at 1 and "C:\\PF" at 17, as the builder puts
    // the registry names a shell code refers to first.
    const Case cases[] = {
        {"variable", "\x03\x95\x80\\a.txt", "$INSTDIR\\a.txt"},
        {"numbered variables", "\x03\x80\x80\x03\x8B\x80\x03\xA0\x80", "$0$R1$VAR0"},
        {"output folder", "\x03\x96\x80/b", "OUT/b"},
        {"registry shell folder", "\x02\x81\x91\\x", "$PROGRAMFILES\\x"},
        {"64-bit registry shell folder", "\x02\xC1\x91", "$PROGRAMFILES64"},
        {"shell folder", "\x02\x25\x25", "$SYSDIR"},
        {"all users' shell folder", "\x02\x1A\x23", "$APPDATA"},
        {"unknown shell folder", "\x02\x70\x70", "$SHELL112"},
        {"language string", "\x01\x82\x80", "$(LSTR_2)"},
        // The one character after the code: a byte, or a UTF-16 unit.
        {"skipped code", "a\x04\x03" "b", "a\x03" "b", "a\xE6\x88\x83"},
        {"code cut by the string's end", "a\x03\x95", "a", ""},
    };
    for (const bool unicode : {false, true}) {
        for (const Case& c : cases) {
            const std::string expected = unicode && c.unicodeRendered != nullptr ? c.unicodeRendered : c.rendered;
            if (expected.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + (unicode ? " (Unicode)" : " (ANSI)"));
            const Bytes table = stringTable({"ProgramFilesDir", "C:\\PF", c.text}, unicode);
            const nsis::StringTable strings(table, 0);
            EXPECT_EQ(strings.unicode(), unicode);
            const std::optional<std::u16string> rendered = strings.render(23, u"OUT");
            ASSERT_TRUE(rendered.has_value());
            EXPECT_EQ(utf8(*rendered), expected);
        }
    }
}

// NSIS 2's ANSI tables use the codes 252..255 instead; a table of either
// kind renders the same.
TEST(NsisStrings, ReadsTheCodesOfEitherVersion) {
    const Bytes newer = stringTable({"\x03\x95\x80\\a\x02\x25\x25"}, false);
    const Bytes older = stringTable({"\xFD\x95\x80\\a\xFE\x25\x25"}, false);
    for (const Bytes& table : {newer, older}) {
        EXPECT_EQ(utf8(*nsis::StringTable(table, 0).render(1, u"")), "$INSTDIR\\a$SYSDIR");
    }
    // A registry value name is plain text: a name that is itself a shell
    // code refers to nothing further.
    const Bytes selfReferring = stringTable({"\x02\x81\x81"}, false);
    EXPECT_EQ(utf8(*nsis::StringTable(selfReferring, 0).render(1, u"")).substr(0, 2), "$(");
    // Offsets outside the table name nothing.
    EXPECT_FALSE(nsis::StringTable(newer, 0).render(static_cast<UInt32>(newer.size()), u"").has_value());
}

TEST(NsisStrings, NormalizesPaths) {
    EXPECT_EQ(nsis::normalizedPath(u"$INSTDIR\\\\a\\.\\b/"), u"$INSTDIR/a/b");
    EXPECT_EQ(nsis::normalizedPath(u"\\x"), u"x");
    EXPECT_EQ(nsis::normalizedPath(u""), u"");
}

// ---- Damage -------------------------------------------------------------

TEST(NsisReader, RefusesWhatIsNoDataBlock) {
    Bytes block = enginetest::readFile(nsisFixture("zlib-ansi.bin"));
    Bytes noSignature = block;
    noSignature[8] = 'X';
    Bytes noHeader = block;
    testsupport::put32le(noHeader, 20, 0);
    Bytes hugeHeader = block;
    testsupport::put32le(hugeHeader, 20, 0x7FFFFFFF);
    Bytes wrongHeaderSize = block;
    testsupport::put32le(wrongHeaderSize, 20, le32(block.data() + 20) + 1);
    for (const Bytes& data : {Bytes{}, Bytes(block.begin(), block.begin() + 27), noSignature, noHeader, hugeHeader,
                              wrongHeaderSize}) {
        EXPECT_EQ(openNsis(data).status, S_FALSE);
    }
}

// Whatever opens of a damaged block decodes each item or fails it with a
// data error; nothing crashes, hangs or reads outside the input.
void expectCleanResults(const Bytes& data, const std::string& what) {
    const OpenedFormatReader opened = openNsis(data);
    if (opened.status != S_OK) {
        EXPECT_EQ(opened.status, S_FALSE) << what;
        return;
    }
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        EXPECT_TRUE(result.outcome.isOk() || result.outcome.result() == engine::kDataError ||
                    result.outcome.result() == engine::kUnsupportedMethod)
            << what;
        EXPECT_EQ(result.outcome.failure(), S_OK) << what;
    }
}

TEST(NsisReader, TruncatedBlocksFailCleanly) {
    for (const Fixture& fixture : kFixtures) {
        const Bytes block = enginetest::readFile(nsisFixture(fixture.name));
        for (std::size_t size = 0; size < block.size(); size += std::max<std::size_t>(block.size() / 61, 1)) {
            expectCleanResults(Bytes(block.begin(), block.begin() + size),
                               std::string(fixture.name) + " cut at " + std::to_string(size));
        }
        // A file whose data the block no longer holds fails; the others,
        // before the cut, still decode.
        const OpenedFormatReader cut = openNsis(Bytes(block.begin(), block.end() - block.size() / 3));
        if (cut.status == S_OK) {
            bool someFailed = false;
            for (const auto& [index, result] : enginetest::decodeAll(cut)) {
                someFailed = someFailed || !result.outcome.isOk();
            }
            EXPECT_TRUE(someFailed) << fixture.name;
        }
    }
}

// A damaged solid deflate stream the fuzzer found, read in pieces into
// buffers of every size, made igzip read outside them.
TEST(NsisReader, DamagedSolidDeflateFailsCleanly) {
    expectCleanResults(enginetest::readFile(nsisFixture("damaged-solid-zlib.bin")), "damaged-solid-zlib.bin");
}

TEST(NsisReader, CorruptedBytesFailCleanly) {
    for (const Fixture& fixture : kFixtures) {
        const Bytes block = enginetest::readFile(nsisFixture(fixture.name));
        for (std::size_t at = 20; at < block.size(); at += std::max<std::size_t>(block.size() / 150, 1)) {
            expectCleanResults(enginetest::flipped(block, at), std::string(fixture.name) + " flipped at " +
                                                                   std::to_string(at));
        }
    }
}

// A stored header whose entries point anywhere: file data past the block,
// lengths that overrun it, names past the string table.
TEST(NsisReader, ForgedEntriesFailAlone) {
    // A block of our own: no compression, one stored header, three stored
    // files.
    const auto make = [](UInt32 secondOffset, UInt32 secondLength, UInt32 nameOffset) {
        Bytes header(68, 0);
        const std::string strings = std::string("\0", 1) + "one.txt" + std::string("\0", 1) + "two.txt" +
                                    std::string("\0", 1);
        const UInt32 entriesAt = 68;
        const UInt32 stringsAt = entriesAt + 3 * 28;
        testsupport::put32le(header, 4 + 8 * 2, entriesAt);
        testsupport::put32le(header, 4 + 8 * 2 + 4, 2);
        testsupport::put32le(header, 4 + 8 * 3, stringsAt);
        Bytes entries(3 * 28, 0);
        testsupport::put32le(entries, 0, 20);   // ExtractFile "one.txt" at 0
        testsupport::put32le(entries, 8, 1);
        testsupport::put32le(entries, 28, 20);  // ExtractFile at secondOffset
        testsupport::put32le(entries, 28 + 8, nameOffset);
        testsupport::put32le(entries, 28 + 12, secondOffset);
        header.insert(header.end(), entries.begin(), entries.end());
        header.insert(header.end(), strings.begin(), strings.end());
        Bytes block(28, 0);
        const Bytes signature{0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l', 's', 'o', 'f', 't', 'I', 'n', 's', 't'};
        std::copy(signature.begin(), signature.end(), block.begin() + 4);
        testsupport::put32le(block, 0, 4);  // no CRC
        testsupport::put32le(block, 20, header.size());
        testsupport::append32le(block, header.size());
        block.insert(block.end(), header.begin(), header.end());
        testsupport::append32le(block, 3);
        block.insert(block.end(), {'a', 'b', 'c'});
        testsupport::append32le(block, secondLength);
        block.insert(block.end(), {'d', 'e'});
        testsupport::put32le(block, 24, block.size());
        return block;
    };
    struct Case {
        const char* what;
        UInt32 offset, length, name;
        bool secondOk;
        const char* secondName;
    };
    const Case cases[] = {
        {"valid", 7, 2, 9, true, "two.txt"},
        {"data past the block", 0x7FFFFFF0, 2, 9, false, "two.txt"},
        {"length past the block", 7, 0x7FFFFFFF, 9, false, "two.txt"},
        {"compressed length past the block", 7, 0xFFFFFFFF, 9, false, "two.txt"},
        {"name past the strings", 7, 2, 0x7FFFFFFF, true, ""},
    };
    for (const Case& forged : cases) {
        SCOPED_TRACE(forged.what);
        const OpenedFormatReader opened = openNsis(make(forged.offset, forged.length, forged.name));
        ASSERT_EQ(opened.status, S_OK);
        ASSERT_EQ(opened.items().size(), 2u);
        EXPECT_EQ(utf8(*opened.items()[0].path), "one.txt");
        EXPECT_EQ(utf8(*opened.items()[1].path), forged.secondName);
        const std::map<UInt32, Decoded> decoded = enginetest::decodeAll(opened);
        EXPECT_TRUE(decoded.at(0).outcome.isOk());
        EXPECT_EQ(decoded.at(0).data, Bytes({'a', 'b', 'c'}));
        EXPECT_EQ(decoded.at(1).outcome.isOk(), forged.secondOk);
        if (forged.secondOk) {
            EXPECT_EQ(decoded.at(1).data, Bytes({'d', 'e'}));
        } else {
            EXPECT_EQ(decoded.at(1).outcome.result(), engine::kDataError);
        }
    }
}

}  // namespace
}  // namespace enginelib
